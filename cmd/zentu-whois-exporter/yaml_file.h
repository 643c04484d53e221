// Reading one of the exporter's YAML files whole, with the one wording of what made it unusable.
#pragma once

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <yaml-cpp/yaml.h>

namespace zentu {

// Parses the file at path and has take fill config from it; returns config, or nullptr with
// why ("PATH: WHY": the file unreadable, not YAML, or take's own reason).
template <typename Config, typename Take>
std::shared_ptr<const Config> loadYamlFile(const std::string& path, std::shared_ptr<Config> config,
                                           Take take, std::string& why) {
  try {
    if (take(YAML::LoadFile(path), *config, why)) return config;
  } catch (const YAML::BadFile&) {
    why = std::string("cannot read it: ") + std::strerror(errno);
  } catch (const YAML::Exception& error) {
    why = error.what();
  }
  why = path + ": " + why;
  return nullptr;
}

}  // namespace zentu
