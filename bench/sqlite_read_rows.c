/* The baseline of the server's start: a program that opens a configuration
 * file with SQLite and reads every row of every table (the stored bytes of
 * each row touched), then exits. Usage: sqlite_read_rows FILE; prints the
 * number of rows read. Exit status 1 when the file cannot be opened. */
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  sqlite3* db = NULL;
  sqlite3_stmt* tables = NULL;
  unsigned long long sum = 0;
  long rows = 0;
  if (argc != 2 || sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK)
    return 1;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &tables,
                         NULL) != SQLITE_OK)
    return 1;
  while (sqlite3_step(tables) == SQLITE_ROW) {
    char sql[512];
    sqlite3_stmt* select = NULL;
    const char* name = (const char*)sqlite3_column_text(tables, 0);
    if (name == NULL || strlen(name) > 400 || strchr(name, '"') != NULL) continue;
    snprintf(sql, sizeof sql, "SELECT * FROM \"%s\"", name);
    if (sqlite3_prepare_v2(db, sql, -1, &select, NULL) != SQLITE_OK) continue;
    while (sqlite3_step(select) == SQLITE_ROW) {
      int columns = sqlite3_column_count(select);
      for (int c = 0; c < columns; ++c) {
        const unsigned char* bytes = sqlite3_column_blob(select, c);
        int size = sqlite3_column_bytes(select, c);
        for (int i = 0; i < size; ++i) sum += bytes[i];
      }
      ++rows;
    }
    sqlite3_finalize(select);
  }
  sqlite3_finalize(tables);
  sqlite3_close(db);
  printf("%ld rows (%llu)\n", rows, sum);
  return 0;
}
