#pragma once
// --demo: the fake endpoints and RDAP service in this process, on loopback, with their CA trusted
// for this run.

#include <memory>
#include <string>

#include "config/command_line.h"

namespace dh {

class FakeEndpoints;
class FakeRdap;

class Demo {
 public:
  // Starts the fakes and points `line`'s hosts and CA at them; check ok() afterwards.
  explicit Demo(CommandLine& line);
  ~Demo();
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;
  bool ok() const;

 private:
  std::unique_ptr<FakeEndpoints> fakes_;
  std::unique_ptr<FakeRdap> rdap_;
};

}  // namespace dh
