// Finds the user's folder by itself instead of asking the platform header.
#include <cstdlib>
#include <string>
std::string home() { return std::getenv("HOME"); }
