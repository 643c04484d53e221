// Makes the tests' locales with localedef in a temporary folder.
#include "locales.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "run.h"
#include "sandbox.h"

namespace zentu::testing {
namespace {

namespace fs = std::filesystem;

// The folder, removed with everything in it when the process ends.
struct Folder {
  std::string path;
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// Makes the locales in a new folder, named in folder; returns why they could not be made, or "".
std::string make(std::string& folder) {
  char name[] = "/tmp/zentu-test-locales-XXXXXX";
  if (mkdtemp(name) == nullptr) return "mkdtemp failed";
  folder = name;
  const struct {
    const char* source;
    const char* charmap;
    const char* locale;
  } locales[] = {{"de_DE", "UTF-8", "de_DE.UTF-8"}, {"en_US", "ISO-8859-1", "en_US.ISO-8859-1"}};
  for (const auto& l : locales) {
    const std::string into = folder + "/" + l.locale;
    const Captured run =
        runProgram("/usr/bin/localedef", {"-c", "-i", l.source, "-f", l.charmap, into},
                   {"PATH=/usr/bin:/bin"});
    if (!fs::exists(into + "/LC_CTYPE") || !fs::exists(into + "/LC_MESSAGES"))
      return std::string("localedef could not make ") + l.locale + " (status " +
             std::to_string(run.status) + "): " + run.err;
  }
  // With LOCPATH set, the C library looks for every locale there, C.UTF-8 too.
  std::error_code error;
  fs::create_directory_symlink("/usr/lib/locale/C.utf8", folder + "/C.utf8", error);
  if (error) return "linking C.utf8: " + error.message();
  return "";
}

}  // namespace

const std::string& madeLocales() {
  static Folder made;
  static const std::string why = make(made.path);
  static const std::string none;
  if (why.empty()) return made.path;
  reportMissing("no locales for the tests", why);
  return none;
}

}  // namespace zentu::testing
