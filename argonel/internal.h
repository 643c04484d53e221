// Internals of the flag package that its tests and fuzz targets reach; not part of the public header.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace argonel {

struct flagAliasing {
  std::string long_;
  std::string description;
};

namespace internal {

// Replaces the argument list the package reads (position 0 is the program path).
// The process's own list is captured before main runs; tests hand in their own.
void setArguments(std::vector<std::string> arguments);

// Empties both process-wide tables, as at program start.
void reset();

// Read access to the tables for tests.
const std::map<std::string, bool>& boolTable();
const std::map<std::string, std::int64_t>& intTable();
const std::map<std::string, std::string>& stringTable();
const std::map<std::string, flagAliasing>& aliasTable();

std::string resolve(const std::string& longName);
std::string hyphenate(const std::string& flag);
bool isLongFlag(const std::string& token);
bool isShortFlag(const std::string& token);
bool isFlag(const std::string& token);

// The integer rule: an optional single sign, one or more digits, signed 64-bit range.
bool parseInt(const std::string& text, std::int64_t& value);

}  // namespace internal
}  // namespace argonel
