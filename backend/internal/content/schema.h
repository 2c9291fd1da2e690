// The tables of the records: columns, kinds, keys and indexes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace loomhall::content {

enum class Kind {
  Varchar,   // text of at most `size` characters
  Text,      // unbounded text
  LongText,  // long text
  Integer,   // 64-bit signed
  Boolean,
  Time,          // a point in time
  NullableTime,  // a point in time or NULL
};

struct Column {
  std::string name;
  Kind kind;
  int size = 0;  // for Varchar
  bool notNull = false;
  std::string defaultValue;  // SQL literal, "" for none
};

struct Index {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

struct Table {
  std::string name;
  std::vector<Column> columns;  // in field order
  std::vector<std::string> primaryKey;
  std::vector<Index> indexes;

  const Column* column(std::string_view n) const;
};

// The nine tables in the order of `All`.
const std::vector<Table>& Tables();
const Table& TableOf(std::string_view tableName);

}  // namespace loomhall::content
