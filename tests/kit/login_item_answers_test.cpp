// The double of the kit's system seam held to the table of what macOS
// answers for a login item (login_item_answers.md beside this file): each
// row's call, from its state before, gives the row's error, status, launch
// and end. Then the kit's enable under every answer of a row that has
// several: it says on only with the item registered, asks for approval
// only with the item waiting for it, and puts the flag back otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "contract/agent_flag.h"
#include "kit/keepalive.h"
#include "kit/keepalive_platform.h"
#include "tests/fake/fake_kit_system.h"
#include "tests/fake/fake_platform.h"

namespace {

namespace fs = std::filesystem;
using keepalive::LoginItem;

struct Row {
  std::string row, before, call, answer, error, after, launches, ends, source;
};

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  return first == std::string::npos ? std::string()
                                    : text.substr(first, last - first + 1);
}

// The table's rows: the lines of its one Markdown table past the header.
std::vector<Row> tableRows() {
  std::ifstream in(LOGIN_ITEM_ANSWERS);
  std::vector<Row> rows;
  std::string line;
  int tableLine = 0;
  while (std::getline(in, line)) {
    if (!line.starts_with("|")) {
      continue;
    }
    if (++tableLine <= 2) {
      continue;  // the header and its rule
    }
    std::vector<std::string> cells;
    std::stringstream cellsIn(line.substr(1));
    for (std::string cell; std::getline(cellsIn, cell, '|');) {
      cells.push_back(trimmed(cell));
    }
    EXPECT_EQ(cells.size(), 9u) << line;
    cells.resize(9);
    rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4], cells[5],
                    cells[6], cells[7], cells[8]});
  }
  return rows;
}

LoginItem itemNamed(const std::string& name) {
  for (const LoginItem item :
       {LoginItem::kEnabled, LoginItem::kNotRegistered,
        LoginItem::kRequiresApproval, LoginItem::kNotFound}) {
    if (keepalive::loginItemName(item) == name) {
      return item;
    }
  }
  ADD_FAILURE() << "no login item state " << name;
  return LoginItem::kNotFound;
}

std::string errorOf(const keepalive::system::StepError& error) {
  if (!error) {
    return "none";
  }
  if (!error.underlying) {
    return "no system error";
  }
  return error.underlying->domain + " " +
         std::to_string(error.underlying->code);
}

class LoginItemAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    rows_ = tableRows();
  }
  void TearDown() override { fs::remove_all(root_); }

  void reset() {
    if (!root_.empty()) {
      fs::remove_all(root_);
    }
    fake_kit::reset();
    char pattern[] = "/tmp/quorvantis-answers-XXXXXX";
    root_ = mkdtemp(pattern);
    app_ = fake_kit::layOutApplication(root_);
    agent_ = keepalive::KeepAlive(app_).agent();
    ASSERT_TRUE(agent_);
  }

  // The state before `row`, reached through the double itself where the
  // system reaches it: an enabled item by its registration, so that the
  // agent the system launched for it runs.
  void arrange(const Row& row) {
    const LoginItem before = itemNamed(row.before);
    if (before == LoginItem::kEnabled) {
      ASSERT_FALSE(keepalive::system::registerLoginItem(*agent_));
      ASSERT_EQ(fake_kit::runningAgents(), 1);
    }
    fake_kit::system().loginItem = before;
    if (row.answer != "-") {
      fake_kit::system().answers[row.row] = row.answer;
    }
  }

  std::optional<std::string> flag() const {
    std::ifstream in(fake_kit::system().flagPath, std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<Row> rows_;
  std::string root_, app_;
  std::optional<keepalive::Agent> agent_;
};

TEST_F(LoginItemAnswersTest, TheDoubleAnswersAsTheTableSays) {
  ASSERT_GE(rows_.size(), 10u) << "the table was not read";
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.row + " / " + row.answer);
    reset();
    EXPECT_FALSE(row.source.empty()) << "every answer has its source";
    arrange(row);
    const int agentsBefore = fake_kit::runningAgents();
    keepalive::system::StepError error;
    if (row.call == "register") {
      error = keepalive::system::registerLoginItem(*agent_);
    } else if (row.call == "unregister") {
      error = keepalive::system::unregisterLoginItem(*agent_);
    } else if (row.call == "the user switches it off") {
      fake_kit::userSwitchesOff();
    } else if (row.call == "the user allows it") {
      fake_kit::userAllows();
    } else {
      ADD_FAILURE() << "no such call: " << row.call;
    }
    EXPECT_EQ(errorOf(error), row.error);
    EXPECT_EQ(keepalive::loginItemName(
                  keepalive::system::loginItemStatus(*agent_).state),
              row.after);
    const int agentsAfter = fake_kit::runningAgents();
    EXPECT_EQ(agentsAfter > agentsBefore ? "agent" : "nothing", row.launches);
    EXPECT_EQ(agentsAfter < agentsBefore ? "agent" : "nothing", row.ends);
  }
}

// Every answer of a registration, from each state an enable meets: the
// item as the user last left it (never registered, or registered and its
// agent ended by a pause, or switched off in System Settings).
TEST_F(LoginItemAnswersTest, EnableHoldsUnderEveryAnswer) {
  for (const Row& row : rows_) {
    if (row.call != "register") {
      continue;
    }
    SCOPED_TRACE(row.row + " / " + row.answer);
    reset();
    keepalive::KeepAlive keepAlive(app_);
    if (row.before == "enabled") {
      ASSERT_TRUE(keepAlive.enable().ok);
      ASSERT_TRUE(keepAlive.pause().ok);
    }
    fake_kit::system().loginItem = itemNamed(row.before);
    fake_kit::system().answers[row.row] = row.answer;
    fake_kit::system().calls.clear();
    const std::optional<std::string> before = flag();

    const keepalive::Outcome outcome = keepAlive.enable();
    const LoginItem after = fake_kit::system().loginItem;
    EXPECT_LE(fake_kit::callNames().size(), 3u) << "no loop";
    if (!outcome.ok) {
      EXPECT_EQ(outcome.code, keepalive::ErrorCode::kLoginItemRefused);
      EXPECT_FALSE(keepalive::isChosen(after));
      EXPECT_EQ(flag(), before) << "the flag put back";
      continue;
    }
    EXPECT_TRUE(keepalive::isChosen(after)) << "on with no login item";
    EXPECT_EQ(flag(), "TRUE\n");
    EXPECT_EQ(outcome.needsApproval, after == LoginItem::kRequiresApproval);
    EXPECT_EQ(fake_kit::runningAgents(), after == LoginItem::kEnabled ? 1 : 0);
  }
}

}  // namespace
