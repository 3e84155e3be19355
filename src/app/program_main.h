#pragma once
// How both executables of the till end on an error: one line on stderr and
// status 101 (the desktop tests read both).
#include <exception>
#include <iostream>

namespace tallix::app {

template <class Body>
int runProgram(Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::cerr << "tallix-pos: " << e.what() << std::endl;
    return 101;
  }
}

}  // namespace tallix::app
