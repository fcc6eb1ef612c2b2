// Waits until a signal ends it, doing nothing else: the baseline that
// measure_idle.sh sets the idle agent against. It waits through the C++
// standard library, so that it carries the C++ runtime as any C++ program
// does.
#include <future>

int main() {
  std::promise<void> never;
  never.get_future().wait();
}
