// tolvarin: the intruder gate door.
#include <cstdio>

int main() {
  std::puts("tolvarin: under construction");
  return 0;
}
