// Running a system tool (codesign, lipo, plutil) and taking its output.
#pragma once

#include <string>
#include <vector>

namespace doctor {

struct ToolResult {
  int status = -1;  // the exit status, or -1 when it could not be run
  std::string output;
  std::string errors;
};

// Runs `argv` (argv[0] an absolute path) with no shell, and waits for it.
ToolResult runTool(const std::vector<std::string>& argv);

// `text` without its spaces, tabs and line ends: a tool's base64, as one
// line that compares with another.
std::string withoutWhitespace(const std::string& text);

}  // namespace doctor
