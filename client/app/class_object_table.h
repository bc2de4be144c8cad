// The class objects through which other programs of the user create the
// workstation's OPC objects. The classes are added here before the table
// is started, which the program does before its login dialog, so that
// objects can be made while the dialog is open; after the program's run
// the table is revoked and finds nothing any more.
//
// Thread contract: the user-interface thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace client {

// Makes the objects of one class.
class ClassObject {
 public:
  virtual ~ClassObject() = default;
};

class ClassObjectTable {
 public:
  // The program's table while it is started, else null.
  static ClassObjectTable* Current();

  ClassObjectTable() = default;
  ~ClassObjectTable();
  ClassObjectTable(const ClassObjectTable&) = delete;
  ClassObjectTable& operator=(const ClassObjectTable&) = delete;

  // Not owned; it must outlive the table's start. A second class object for
  // the same class id replaces the first.
  void Add(std::string class_id, ClassObject* object);
  // From here on other programs find the classes.
  void Start();
  // They find none any more; the classes stay added.
  void Revoke();
  bool started() const { return started_; }

  // The class object of the class id (without regard to case), while
  // started; else null.
  ClassObject* Find(std::string_view class_id) const;

 private:
  std::map<std::string, ClassObject*> objects_;
  bool started_ = false;
};

}  // namespace client
