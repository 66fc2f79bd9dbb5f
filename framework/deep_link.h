// The deep-link service: the URL schemes of the configuration, the links of this launch, and a
// notification when a later launch opens a link.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace kiv::framework {

class DeepLink : public Service {
 public:
  // Receives a JSON array of URL texts, as a notification payload.
  using Handler = std::function<void(App&, const std::string& payload)>;

  DeepLink(std::vector<std::string> schemes, std::vector<std::string> launch_args);
  std::string name() const override { return "deep-link"; }

  // A command line counts as an opened link when it has exactly one argument after the program path
  // and that argument is a URL of one of the schemes.
  static std::vector<std::string> links_in(const std::vector<std::string>& argv, const std::vector<std::string>& schemes);
  std::vector<std::string> current() const { return links_in(launch_args_, schemes_); }
  void on_open_url(Handler h) { handlers_.push_back(std::move(h)); }
  // A later launch's command line: notifies the subscribers if it carries a link.
  void handle_args(App& app, const std::vector<std::string>& argv);
  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  std::vector<std::string> schemes_;
  std::vector<std::string> launch_args_;
  std::vector<Handler> handlers_;
};

}  // namespace kiv::framework
