/*
 * Defines the shell's logging category, which logging rules filter by name.
 */
#include "shell/shell_log.h"

Q_LOGGING_CATEGORY(lcShell, "orvel.shell")
