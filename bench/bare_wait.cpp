// Waits until a signal ends it, doing nothing else: the baseline that
// measure_idle.sh sets the idle agent against.
#include <unistd.h>

int main() {
  for (;;) {
    pause();
  }
}
