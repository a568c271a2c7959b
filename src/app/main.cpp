#include <cstdio>

int main() {
  std::printf("Velmora2 (ver 2.7.0.1 - 14.04.21)\n");
  return 0;
}
