// The notification facility: permission is always granted on the desktop; notify shows one
// system notification through the desktop's notification service.
#pragma once

#include "host/facility.hpp"

namespace selvaro::shell {

class Notifier final : public Facility {
 public:
  Notifier();
  ~Notifier() override;
  void attach(CommandRegistry& registry) override;
  std::string page_script() const override;
};

}  // namespace selvaro::shell
