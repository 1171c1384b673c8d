/*
 * Starts theApp with the arguments and returns 0 once InitInstance returns.
 */
#include "app/torvane_app.h"

int main(int argc, char** argv) {
  theApp.InitInstance(argc, argv);
  return 0;
}
