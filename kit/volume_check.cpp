#include "kit/volume_check.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "kit/keepalive_platform.h"

namespace keepalive {
namespace {

struct Query {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  bool readOnly = false;
};

// The query under way for each path, if any. Never destroyed: a thread
// stuck on a volume may answer while the process exits.
std::mutex& queriesMutex() {
  static std::mutex& mutex = *new std::mutex;
  return mutex;
}
std::map<std::string, std::shared_ptr<Query>>& queries() {
  static auto& map = *new std::map<std::string, std::shared_ptr<Query>>;
  return map;
}

}  // namespace

bool onReadOnlyVolumeWithin(const std::string& path,
                            std::chrono::milliseconds wait) {
  std::shared_ptr<Query> query;
  {
    const std::lock_guard lock(queriesMutex());
    std::shared_ptr<Query>& slot = queries()[path];
    if (slot) {
      const std::lock_guard answer(slot->mutex);
      if (!slot->done) {
        return false;  // the volume has not answered the last one yet
      }
    }
    slot = std::make_shared<Query>();
    query = slot;
  }
  try {
    std::thread([query, path] {
      const bool readOnly = system::onReadOnlyVolume(path);
      const std::lock_guard lock(query->mutex);
      query->readOnly = readOnly;
      query->done = true;
      query->answered.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): the question is not asked.
    const std::lock_guard lock(query->mutex);
    query->done = true;
    return false;
  }
  std::unique_lock lock(query->mutex);
  query->answered.wait_for(lock, wait, [&] { return query->done; });
  return query->done && query->readOnly;
}

}  // namespace keepalive
