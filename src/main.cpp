#include "startup/main.h"

int main() {
  startup::Main();
  return 0;
}
