// Reaches past the platform header to the OS: the check names this file.
#pragma once
#include <sys/stat.h>
