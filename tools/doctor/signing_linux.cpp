// Nothing is signed on Linux: the doctor says so, and checks entitlement
// files only when it is given them.
#include "tools/doctor/readers.h"

namespace doctor {

SigningFacts readSigning(const std::string& /*mainAppBundle*/,
                         const std::string& /*agentBundle*/,
                         const std::string& /*agentExecutable*/) {
  return SigningFacts{};
}

}  // namespace doctor
