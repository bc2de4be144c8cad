/*
 * Exercises ids, the class table, the registration files and the type library through their public
 * functions. The class table test shares a process-wide stop flag with other code, so it calls
 * RestartObjects before making objects and again after a shutdown. The registration tests write
 * into temporary folders, look files up by ProgID and remove them, which ties writer, parser and
 * look-up to one format. The type library tests pin the names, the parameter order and the method
 * ids by which the bridge finds and serves a call.
 */
#include "client/opc/class_table.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "client/opc/opc_test_support.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace opc {
namespace {

TEST(GuidTest, TextFormsRoundTrip) {
  // The written form has braces and capitals, while Parse also takes small letters and the bare
  // form without braces.
  EXPECT_EQ(ids::kClassOpcServer.ToString(), "{F48299BD-F154-4B14-A74A-BF2DBA88A9DC}");
  EXPECT_EQ(Guid::Parse("{f48299bd-f154-4b14-a74a-bf2dba88a9dc}"), ids::kClassOpcServer);
  EXPECT_EQ(Guid::Parse("39C13A70-011E-11D0-9675-0020AFD8ADB3"), ids::kOpcDataCallback);
  // Near misses: one digit short, a plus sign for a dash, a letter beyond F, and a closing brace
  // without its opening one.
  for (const char* bad : {"", "{}", "{F48299BD-F154-4B14-A74A-BF2DBA88A9D}",
                          "{F48299BD+F154-4B14-A74A-BF2DBA88A9DC}",
                          "{G48299BD-F154-4B14-A74A-BF2DBA88A9DC}",
                          "F48299BD-F154-4B14-A74A-BF2DBA88A9DC}"})
    EXPECT_FALSE(Guid::Parse(bad)) << bad;
}

TEST(ClassObjectTableTest, MakesObjectsOfRegisteredClassesUntilShutdown) {
  RestartObjects();
  ClassObjectTable table;
  base::RefPtr<OpcObject> object;
  EXPECT_EQ(table.CreateInstance(ids::kClassOpcServer, ids::kUnknown, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  // An empty store source and a null MetrixData are enough here, as this test only makes objects
  // and never browses or opens items.
  RegisterClassObjects(&table, {}, nullptr);
  EXPECT_EQ(table.CreateInstance(ids::kClassOpcServer, ids::kOpcServer, &object), S_OK);
  EXPECT_EQ(table.CreateInstance(ids::kClassOpcHdaServer, ids::kOpcHdaAsyncRead, &object), S_OK);
  // A known class asked for an interface it lacks must answer differently from an unknown class.
  EXPECT_EQ(table.CreateInstance(ids::kClassOpcHdaServer, ids::kOpcServer, &object),
            E_NOINTERFACE);
  ShutDownObjects();
  // The class is still in the table, so this refusal comes from the shutdown alone.
  EXPECT_EQ(table.CreateInstance(ids::kClassOpcServer, ids::kOpcServer, &object),
            CO_E_SERVER_STOPPING);
  // With the stop flag cleared, the refusal below can only come from the revoked class.
  RestartObjects();
  RevokeClassObjects(&table);
  EXPECT_EQ(table.CreateInstance(ids::kClassOpcServer, ids::kOpcServer, &object),
            CLASS_E_CLASSNOTAVAILABLE);
}

TEST(RegistrationTest, FilesAreFoundByProgIdOrThroughCurVer) {
  test_support::ScopedTempDir dir("opc_registration");
  const std::string folder = dir.path() + "/Marbelquist";
  std::string error;
  ASSERT_TRUE(WriteRegistrationFiles(folder, "/opt/client", "/run/x/opc-bridge", &error)) << error;
  // A FIFO among the files names no class, holds up no look-up and stays.
  const std::string stray = folder + "/Stray.class";
  // Opening a FIFO for reading blocks until a writer comes, so a look-up that opened each entry
  // without checking its type would hang here.
  ASSERT_EQ(mkfifo(stray.c_str(), 0600), 0);
  // Versioned names match a file directly; the two unversioned ones go through CurVer to versions
  // 3 and 1. A name in another case and a version without a file find nothing.
  struct Case {
    const char* prog_id;
    const char* clsid;  // null: not found
  } cases[] = {
      {"Marbelquist.ScadaOpc.3", "{F48299BD-F154-4B14-A74A-BF2DBA88A9DC}"},
      {"Marbelquist.ScadaOpc", "{F48299BD-F154-4B14-A74A-BF2DBA88A9DC}"},
      {"Marbelquist.ScadaOpcHda", "{75411DF2-EE35-44C3-9310-1DBB5C506F3C}"},
      {"Marbelquist.ScadaOpcHda.1", "{75411DF2-EE35-44C3-9310-1DBB5C506F3C}"},
      {"marbelquist.scadaopc", nullptr},
      {"Marbelquist.ScadaOpc.2", nullptr},
  };
  for (const auto& c : cases) {
    auto found = FindRegistration(folder, c.prog_id);
    ASSERT_EQ(found.has_value(), c.clsid != nullptr) << c.prog_id;
    if (found) {
      EXPECT_EQ((*found)["CLSID"], c.clsid);
    }
  }
  auto da = *FindRegistration(folder, "Marbelquist.ScadaOpc");
  EXPECT_EQ(da["Vendor"], "Marbelquist");
  EXPECT_EQ(da["CurVer"], "Marbelquist.ScadaOpc.3");
  EXPECT_EQ(da["TypeLib"], "{EAD5358F-1B5C-41F6-8EDC-205C9843FC0C}");
  EXPECT_EQ(da["Categories"],
            "{63D5F430-CFE4-11D1-B2C8-0060083BA1FB},{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}");
  EXPECT_EQ(da["LocalServer32"], "/opt/client");
  EXPECT_EQ(da["Socket"], "/run/x/opc-bridge");
  // symlink_status looks at the entry itself and does not open it.
  EXPECT_EQ(std::filesystem::symlink_status(stray).type(), std::filesystem::file_type::fifo);

  // Again: the files are replaced, not appended to.
  const std::string file = folder + "/Marbelquist.ScadaOpc.3.class";
  const std::string first = test_support::ReadFile(file);
  ASSERT_TRUE(WriteRegistrationFiles(folder, "/opt/client", "/run/x/opc-bridge", &error)) << error;
  EXPECT_EQ(test_support::ReadFile(file), first);

  ASSERT_TRUE(RemoveRegistrationFiles(folder, &error)) << error;
  EXPECT_FALSE(FindRegistration(folder, "Marbelquist.ScadaOpc"));
  // Nothing left to remove is no failure.
  EXPECT_TRUE(RemoveRegistrationFiles(folder, &error)) << error;
}

TEST(RegistrationTest, FailuresGiveAReasonAndWriteNothingForged) {
  test_support::ScopedTempDir temp("opc_registration");
  const std::string file = temp.path() + "/file";
  // A plain file where a parent folder is needed makes creating anything below it fail.
  std::ofstream(file) << "x";
  const std::string busy = temp.path() + "/busy";
  ASSERT_EQ(mkdir(busy.c_str(), 0700), 0);
  // A folder where a class's file is: it can be neither written nor removed.
  ASSERT_EQ(mkdir((busy + "/Marbelquist.ScadaOpc.3.class").c_str(), 0700), 0);
  // The inner folder keeps the outer one from being empty, so a plain remove of it fails too.
  ASSERT_EQ(mkdir((busy + "/Marbelquist.ScadaOpc.3.class/x").c_str(), 0700), 0);
  // Each row has one fault. The line break rows would otherwise add a second LocalServer32 or
  // Socket line to the file, since every line is read as its own key and value.
  struct Case {
    const char* name;
    std::string folder;
    std::string client;
    std::string socket;
  } cases[] = {
      {"folder under a file", file + "/Marbelquist", "/opt/client", "/run/s"},
      {"line break in the client's path", temp.path() + "/ok", "/opt/x\nLocalServer32=/tmp/evil",
       "/run/s"},
      {"line break in the socket's path", temp.path() + "/ok", "/opt/client", "/run/s\nSocket=/x"},
      {"empty path", temp.path() + "/ok", "", "/run/s"},
      {"file is a folder", busy, "/opt/client", "/run/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(WriteRegistrationFiles(c.folder, c.client, c.socket, &error));
    EXPECT_FALSE(error.empty());
  }
  // The refused paths were all aimed at this folder, so no class file may have come of them.
  EXPECT_FALSE(FindRegistration(temp.path() + "/ok", "Marbelquist.ScadaOpc.3"));
  std::string error;
  EXPECT_FALSE(RemoveRegistrationFiles(busy, &error));
  EXPECT_FALSE(error.empty());
}

TEST(RegistrationTest, TheFolderFollowsTheUsersDataFolder) {
  test_support::ScopedEnv data("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(RegistrationFolder(), "/srv/data/Marbelquist");
  // Null unsets the variable while the first ScopedEnv is still in scope, which selects the path
  // under HOME.
  test_support::ScopedEnv unset("XDG_DATA_HOME", nullptr);
  test_support::ScopedEnv home("HOME", "/home/op");
  EXPECT_EQ(RegistrationFolder(), "/home/op/.local/share/Marbelquist");
}

TEST(RegistrationTest, ParsesCommentsBlankLinesAndCarriageReturns) {
  // Of six lines two survive: the comment, the blank line, the one with an empty key and the one
  // without '=' are dropped. Only the first '=' splits, so X keeps "a=b", and the carriage return
  // is not part of A.B.1.
  auto values = ParseRegistration("# made by hand\r\n\r\nProgID=A.B.1\r\n=no key\nnoequals\nX=a=b");
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(values["ProgID"], "A.B.1");
  EXPECT_EQ(values["X"], "a=b");
}

TEST(TypeLibraryTest, InterfacesKeepThePublishedMethodOrder) {
  // COM callers reach methods by position, so the order counts as much as the names.
  const InterfaceInfo* server = FindInterface("IOPCServer");
  ASSERT_NE(server, nullptr);
  std::vector<std::string> names;
  for (const auto& m : server->methods) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"AddGroup", "GetErrorString", "GetGroupByName",
                                             "GetStatus", "RemoveGroup", "CreateGroupEnumerator"}));
  const InterfaceInfo* read = FindInterface(ids::kOpcHdaAsyncRead);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::vector<std::string>(read->methods[0].params.begin(), read->methods[0].params.end()),
            (std::vector<std::string>{"dwTransactionID", "htStartTime", "htEndTime", "dwNumValues",
                                      "bBounds", "dwNumItems", "phServer", "pdwCancelID",
                                      "ppErrors"}));
  EXPECT_EQ(TypeLibraryClasses()[0].prog_id, std::string("Marbelquist.ScadaOpc.3"));
  EXPECT_EQ(TypeLibraryClasses()[1].prog_id, std::string("Marbelquist.ScadaOpcHda.1"));
}

// The bridge serves a call by its method's id: in the whole library a name
// and an id go one to one, and only the callbacks' methods go unserved.
TEST(TypeLibraryTest, EachServedMethodHasAnIdOfItsOwn) {
  // One map for each direction: together they show that no id has two names and no name two ids.
  std::map<std::string, Method> id_of;
  std::map<Method, std::string> name_of;
  for (const InterfaceInfo& info : TypeLibraryInterfaces()) {
    for (const MethodInfo& method : info.methods) {
      SCOPED_TRACE(std::string(info.name) + "." + method.name);
      EXPECT_EQ(method.id == Method::kCallback, info.callback);
      if (info.callback) continue;
      // emplace keeps the first entry, so a name met again in another interface, such as
      // ChangeBrowsePosition, is compared with the id it had before.
      const auto [id, new_name] = id_of.emplace(method.name, method.id);
      EXPECT_EQ(id->second, method.id);
      const auto [name, new_id] = name_of.emplace(method.id, method.name);
      EXPECT_EQ(name->second, method.name);
      // Comparing addresses also catches a name listed twice in one interface, where the look-up
      // could return only one of the two entries.
      EXPECT_EQ(FindMethod(info, method.name), &method);
    }
  }
  // The numeric value of kCallback serves as the count of served ids. This holds while it is the
  // last enumerator and the others run from zero; an id that no interface lists makes the sizes
  // differ.
  EXPECT_EQ(name_of.size(), static_cast<size_t>(Method::kCallback));
}

}  // namespace
}  // namespace opc
