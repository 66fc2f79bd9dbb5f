// The opener service: hands a URL to the desktop's default handler (browser, mail program). Its
// result is ignored by design: a missing browser must not break the page.
#pragma once

#include <string>

#include "framework/app.h"

namespace kiv::framework {

class Opener : public Service {
 public:
  // program: the desktop's URL opener, looked up in PATH.
  explicit Opener(std::string program = "xdg-open") : program_(std::move(program)) {}
  std::string name() const override { return "opener"; }
  void start(App& app) override;
  // Starts the handler for url without waiting for it. Returns whether it could be started.
  bool open(const std::string& url);
  // The schemes the page may open through the opener.
  static bool allowed_scheme(const std::string& url);

 private:
  std::string program_;
};

}  // namespace kiv::framework
