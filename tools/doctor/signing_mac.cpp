// The code signatures of the main application and the agent, as codesign and
// lipo report them.
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>

#include "tools/doctor/readers.h"
#include "tools/doctor/run_tool.h"

namespace doctor {
namespace {

std::optional<nlohmann::json> entitlementsOf(const std::string& bundle,
                                             std::string& problem) {
  const ToolResult signature = runTool(
      {"/usr/bin/codesign", "-d", "--entitlements", "-", "--xml", bundle});
  if (signature.status != 0) {
    problem = "codesign cannot read " + bundle + ": " + signature.errors;
    return std::nullopt;
  }
  if (signature.output.empty()) {
    return nlohmann::json::object();  // signed without entitlements
  }
  char path[] = "/tmp/quorvantis-doctor-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    problem = "cannot make a temporary file";
    return std::nullopt;
  }
  const bool written =
      write(fd, signature.output.data(), signature.output.size()) ==
      static_cast<ssize_t>(signature.output.size());
  close(fd);
  std::optional<nlohmann::json> entitlements;
  if (written) {
    entitlements = readPropertyList(path);
  }
  unlink(path);
  return entitlements;
}

// "TeamIdentifier=..." from codesign's description; none when not set.
std::optional<std::string> teamOf(const std::string& bundle, bool& adHoc) {
  const ToolResult description =
      runTool({"/usr/bin/codesign", "-dv", "--verbose=2", bundle});
  std::istringstream lines(description.errors);
  std::optional<std::string> team;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("TeamIdentifier=", 0) == 0 &&
        line != "TeamIdentifier=not set") {
      team = line.substr(15);
    }
    if (line == "Signature=adhoc") {
      adHoc = true;
    }
  }
  return team;
}

// The certificate the agent is signed with (the first of its signature's
// chain, as codesign extracts it), in base64; none when it has none (ad
// hoc) or it cannot be read.
std::optional<std::string> signingCertificateOf(const std::string& bundle) {
  char folder[] = "/tmp/quorvantis-doctor-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    return std::nullopt;
  }
  const std::string prefix = std::string(folder) + "/certificate";
  std::optional<std::string> encoded;
  if (runTool({"/usr/bin/codesign", "-d", "--extract-certificates=" + prefix,
               bundle})
          .status == 0) {
    const ToolResult base64 = runTool({"/usr/bin/base64", "-i", prefix + "0"});
    if (base64.status == 0 && !base64.output.empty()) {
      encoded = withoutWhitespace(base64.output);
    }
  }
  // A chain is the signing certificate and the few above it.
  for (int i = 0; i < 16; ++i) {
    unlink((prefix + std::to_string(i)).c_str());
  }
  rmdir(folder);
  return encoded;
}

}  // namespace

SigningFacts readSigning(const std::string& mainAppBundle,
                         const std::string& agentBundle,
                         const std::string& agentExecutable) {
  SigningFacts facts;
  facts.checked = true;
  facts.agentEntitlements = entitlementsOf(agentBundle, facts.problem);
  facts.mainEntitlements = entitlementsOf(mainAppBundle, facts.problem);
  bool mainAdHoc = false;
  facts.agentTeam = teamOf(agentBundle, facts.agentAdHoc);
  if (!facts.agentAdHoc) {
    facts.agentCertificate = signingCertificateOf(agentBundle);
  }
  facts.mainTeam = teamOf(mainAppBundle, mainAdHoc);
  std::istringstream archs(
      runTool({"/usr/bin/lipo", "-archs", agentExecutable}).output);
  for (std::string arch; archs >> arch;) {
    facts.agentArchitectures.push_back(arch);
  }
  return facts;
}

}  // namespace doctor
