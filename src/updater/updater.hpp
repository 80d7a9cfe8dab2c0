// The updater facility. Reads the release feed address from the build settings; without a
// release host there is nothing to check and every check answers "no update".
#pragma once

#include <string>

#include "host/facility.hpp"

namespace selvaro::shell {

class Updater final : public Facility {
 public:
  // `endpoint` is the release feed's address; empty switches updates off.
  explicit Updater(std::string endpoint);
  void attach(CommandRegistry& registry) override;
  std::string page_script() const override;

 private:
  std::string endpoint_;
};

}  // namespace selvaro::shell
