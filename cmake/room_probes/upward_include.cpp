// Built as code of the core room: the shell sits above core, so its header must not be found.
#include "shell/program.hpp"
