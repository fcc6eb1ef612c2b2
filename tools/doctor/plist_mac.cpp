// Property lists for the doctor on macOS, through the system's own converter.
#include <string>

#include "tools/doctor/doctor.h"
#include "tools/doctor/run_tool.h"

namespace doctor {

std::optional<nlohmann::json> readPropertyList(const std::string& path) {
  const ToolResult converted =
      runTool({"/usr/bin/plutil", "-convert", "json", "-o", "-", path});
  if (converted.status != 0) {
    return std::nullopt;
  }
  nlohmann::json value =
      nlohmann::json::parse(converted.output, nullptr, false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace doctor
