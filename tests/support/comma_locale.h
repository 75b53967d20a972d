// A host process locale with a decimal comma, as a German host sets it.
// On Linux the locale is compiled into a temporary folder (localedef) and
// found through LOCPATH, so the machine's locales are not touched; Windows
// has its German locale built in.  Header only.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace testsupport {

class CommaLocale {
public:
  // Switches the whole process (LC_ALL) to German: de_DE.UTF-8, built.
  CommaLocale() {
#if defined(_WIN32)
    for (const char *name : {"German_Germany.1252", "de-DE", "deu"}) {
      if (std::setlocale(LC_ALL, name) != nullptr && printed(1.5) == "1,5") break;
    }
#else
    folder_.emplace("unit-locale");
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + folder_->path() + "/de_DE.UTF-8' >/dev/null 2>&1";
    // localedef may warn and still produce the locale; the check is setlocale.
    (void)std::system(command.c_str());
    setVariable("LOCPATH", folder_->path());
    (void)std::setlocale(LC_ALL, "de_DE.UTF-8");
#endif
    active_ = printed(1.5) == "1,5";
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    if (folder_) unsetVariable("LOCPATH");
  }
  CommaLocale(const CommaLocale &) = delete;
  CommaLocale &operator=(const CommaLocale &) = delete;

  // The process prints "1,5" for 1.5 now.
  bool active() const { return active_; }

  // What the process's own printf makes of value with "%g" under the locale
  // the process has at the moment.
  static std::string printed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
  }

private:
  std::optional<TempFolder> folder_; // the compiled locale (Linux)
  bool active_ = false;
};

// A fixture base that keeps one comma locale for a whole test suite: built
// before the suite's first test and removed after its last, so localedef runs
// once per suite.  Base is the fixture it extends.
template <class Base> class CommaLocaleSuite : public Base {
protected:
  static void SetUpTestSuite() { locale_.emplace(); }
  static void TearDownTestSuite() { locale_.reset(); }

  // The suite's locale was built and the process prints "1,5" for 1.5.
  static bool commaActive() { return locale_.has_value() && locale_->active(); }

private:
  static inline std::optional<CommaLocale> locale_;
};

} // namespace testsupport
