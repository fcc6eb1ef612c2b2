// What the platform part of the doctor provides (plist_*.cpp,
// signing_*.cpp): property lists, provisioning profiles and code
// signatures, read as the platform reads them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace doctor {

// A property list, XML or binary, as JSON: dictionaries as objects, arrays,
// strings, booleans and numbers as themselves; none when it cannot be read.
std::optional<nlohmann::json> readPropertyList(const std::string& path);

struct SigningFacts {
  bool checked = false;  // false where nothing is signed (Linux)
  std::optional<nlohmann::json> agentEntitlements;
  std::optional<nlohmann::json> mainEntitlements;
  std::optional<std::string> agentTeam;  // none when ad hoc or unsigned
  std::optional<std::string> mainTeam;
  bool agentAdHoc = false;
  // The certificate the agent is signed with (DER, in base64); none when
  // ad hoc or unknown.
  std::optional<std::string> agentCertificate;
  std::vector<std::string> agentArchitectures;
  std::string problem;  // why something could not be read
};

// What the doctor reads of a provisioning profile: a CMS-signed property
// list, as Apple makes them.
struct ProvisioningProfile {
  std::vector<std::string> teams;         // TeamIdentifier
  std::string applicationIdentifier;      // com.apple.application-identifier
  std::vector<std::string> groups;        // its application groups
  std::optional<std::int64_t> expires;    // ExpirationDate, seconds since 1970
  std::vector<std::string> certificates;  // DeveloperCertificates, base64 DER
};

// The profile at `path`, decoded (OpenSSL's CMS on Linux, the Security
// framework's tool on macOS); none when it is no such file.
std::optional<ProvisioningProfile> readProvisioningProfile(
    const std::string& path);

// Reads the code signatures of both bundles, where the platform signs code.
SigningFacts readSigning(const std::string& mainAppBundle,
                         const std::string& agentBundle,
                         const std::string& agentExecutable);

}  // namespace doctor
