#pragma once

#include <QStringList>

// Each subcommand gets the arguments after its name and returns the exit status.
int run_rows_command(const QStringList& args);
