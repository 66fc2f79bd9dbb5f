// kiv-desk: the Kiv Desk desktop program.
#include "shell/desk.h"

int main(int argc, char** argv) { return kiv::shell::run_desk(kiv::shell::parse_command_line(argc, argv)); }
