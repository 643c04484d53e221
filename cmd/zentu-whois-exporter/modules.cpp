// Reads the modules file with yaml-cpp, each value through the rules the plugin's options use.
#include "modules.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <arpa/inet.h>
#include <yaml-cpp/yaml.h>

#include "printable.h"
#include "yaml_file.h"

namespace zentu {
namespace {

// Turns the parsed YAML of a modules file into a Config and decides which targets its allow-list
// lets through. takeConfig walks the top-level keys and hands each module to takeModule and each
// allow entry to takeAllowed; the first refusal ends the walk with its reason in why. loadConfig
// puts the built-in module in before the file is read, so what the file says lands on top of it.
// Allow entries and targets go through the same helpers, addressRange and lowered, so both sides
// of a comparison have one form.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // One final dot goes, so "WHOIS.Test." and "whois.test" compare equal.
  if (out.ends_with('.')) out.pop_back();
  return out;
}

// An address (its brackets removed) as a range of one address.
bool addressRange(std::string_view text, Range& range) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  const std::string address(text);
  if (inet_pton(AF_INET, address.c_str(), range.bytes.data()) == 1) {
    range.family = AF_INET;
    range.prefix = 32;
    return true;
  }
  if (inet_pton(AF_INET6, address.c_str(), range.bytes.data()) == 1) {
    range.family = AF_INET6;
    range.prefix = 128;
    return true;
  }
  return false;
}

bool inRange(const Range& range, const Range& address) {
  if (range.family != address.family) return false;
  const int whole = range.prefix / 8;
  if (std::memcmp(range.bytes.data(), address.bytes.data(), whole) != 0) return false;
  const int rest = range.prefix % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (range.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

// An allow-list entry: ADDRESS/BITS, an address, or a host name.
bool takeAllowed(const std::string& entry, AllowList& allow, std::string& why) {
  const std::size_t slash = entry.find('/');
  Range range;
  if (slash != std::string::npos) {
    const std::string_view bits = std::string_view(entry).substr(slash + 1);
    if (!addressRange(std::string_view(entry).substr(0, slash), range) || !allDigits(bits) ||
        bits.size() > 3 || std::stoi(std::string(bits)) > range.prefix) {
      why = "allow: '" + entry + "' is no address range (ADDRESS/BITS)";
      return false;
    }
    range.prefix = std::stoi(std::string(bits));
    allow.ranges.push_back(range);
  } else if (addressRange(entry, range)) {
    allow.ranges.push_back(range);
  } else if (entry.empty() || textFault(entry) != TextFault::kNone ||
             entry.find_first_of(" :[]") != std::string::npos) {
    why = "allow: '" + entry + "' is no host name, address or range";
    return false;
  } else {
    allow.names.push_back(lowered(entry));
  }
  return true;
}

// One text value of a module through the option that takes it on a command line.
bool takeValue(const YAML::Node& value, const char* key, Module& module, std::string& why) {
  const std::string text = value.as<std::string>();
  if (std::strcmp(key, "port") == 0)
    return takePort(text.c_str(), module.request, why) == Parsed::kRun;
  if (std::strcmp(key, "query") == 0)
    return takeQuery(text.c_str(), module.request, why) == Parsed::kRun;
  // The request keeps views of the text, so it is stored first and parsed from its place in the
  // list. A std::list leaves its elements where they are as it grows or is moved; a copied Module
  // would have views into the list it was copied from.
  module.texts.push_back(text);
  return takeExpected(module.texts.back().c_str(), module.request, why) == Parsed::kRun;
}

bool takeModule(const YAML::Node& node, Module& module, std::string& why) {
  if (!node.IsMap()) {
    why = "is not a mapping";
    return false;
  }
  for (const auto& item : node) {
    const std::string key = item.first.as<std::string>();
    const YAML::Node& value = item.second;
    if (key == "port" || key == "query") {
      if (!value.IsScalar() || !takeValue(value, key.c_str(), module, why)) {
        // A refusal by takeValue has already given its reason; only a list or mapping in place of
        // the value arrives here with why empty.
        if (why.empty()) why = key + ": not a single value";
        return false;
      }
    } else if (key == "expect") {
      if (!value.IsSequence() || value.size() == 0) {
        why = "expect: a list of one text or more";
        return false;
      }
      for (const auto& text : value)
        if (!text.IsScalar() || !takeValue(text, "expect", module, why)) return false;
    } else if (key == "all") {
      module.request.all = value.as<bool>();
    } else if (key == "timeout") {
      // parseDuration takes "0s" as a duration, so a zero timeout is refused here.
      if (!parseDuration(value.as<std::string>(), module.timeout) || module.timeout.count() == 0) {
        why = "timeout: '" + value.as<std::string>() + "' is no duration such as 10s or 500ms";
        return false;
      }
    } else {
      why = "unknown field '" + key + "'";
      return false;
    }
  }
  return true;
}

bool takeConfig(const YAML::Node& root, Config& config, std::string& why) {
  // An empty file is a valid one: the config keeps the built-in module and allows every target.
  if (root.IsNull()) return true;
  if (!root.IsMap()) {
    why = "not a mapping of modules and allow";
    return false;
  }
  for (const auto& item : root) {
    const std::string key = item.first.as<std::string>();
    if (key == "modules") {
      if (!item.second.IsMap()) {
        why = "modules: not a mapping of names";
        return false;
      }
      for (const auto& named : item.second) {
        const std::string name = named.first.as<std::string>();
        Module module;
        if (!takeModule(named.second, module, why)) {
          why.insert(0, "module " + name + ": ");
          return false;
        }
        // Replaces a module of the same name, which is how a file redefines the built-in one. The
        // new module starts from the defaults, not from the fields of the one it replaces.
        config.modules.insert_or_assign(name, std::move(module));
      }
    } else if (key == "allow") {
      if (!item.second.IsSequence()) {
        why = "allow: not a list";
        return false;
      }
      // The key alone closes the list: with "allow: []" no target is allowed.
      config.allow.any = false;
      for (const auto& entry : item.second)
        if (!takeAllowed(entry.as<std::string>(), config.allow, why)) return false;
    } else {
      why = "unknown field '" + key + "'";
      return false;
    }
  }
  return true;
}

}  // namespace

bool AllowList::allows(std::string_view target) const {
  if (any) return true;
  Range address;
  // A target that parses as an address is judged by the ranges alone. Address entries never reach
  // names, since takeAllowed turns them into ranges of one address.
  if (addressRange(target, address))
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const Range& range) { return inRange(range, address); });
  return std::find(names.begin(), names.end(), lowered(target)) != names.end();
}

std::shared_ptr<const Config> builtInConfig() {
  auto config = std::make_shared<Config>();
  config->modules.emplace(std::string(kDefaultModule), Module{});
  return config;
}

std::shared_ptr<const Config> loadConfig(const std::string& path, std::string& why) {
  auto config = std::make_shared<Config>();
  config->modules.emplace(std::string(kDefaultModule), Module{});
  return loadYamlFile(path, std::move(config), takeConfig, why);
}

bool parseDuration(std::string_view text, std::chrono::milliseconds& out) {
  struct Unit {
    std::string_view name;
    long long milliseconds;
  };
  // Longest names first, so that "ms" is not read as "m" followed by "s".
  static constexpr Unit kUnits[] = {
      {"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}, {"d", 86'400'000}};
  // Sums the number and unit pairs: "1m30s" is 60000 + 30000 = 90000 ms. On a refusal out is left
  // as it was.
  long long total = 0;
  if (text.empty()) return false;
  while (!text.empty()) {
    std::size_t digits = 0;
    // Nine digits at most keep stoll and the product with a day's milliseconds within a long long.
    // A tenth digit then stands where the unit should, so "1234567890s" is refused.
    while (digits < text.size() && digits < 9 &&
           std::isdigit(static_cast<unsigned char>(text[digits])))
      ++digits;
    if (digits == 0) return false;
    const long long number = std::stoll(std::string(text.substr(0, digits)));
    text.remove_prefix(digits);
    const auto unit = std::find_if(std::begin(kUnits), std::end(kUnits),
                                   [&](const Unit& u) { return text.starts_with(u.name); });
    // Also the way out for a number with no unit: after the "10" of "10" nothing is left to match.
    if (unit == std::end(kUnits)) return false;
    total += number * unit->milliseconds;
    text.remove_prefix(unit->name.size());
  }
  out = std::chrono::milliseconds(total);
  return true;
}

}  // namespace zentu
