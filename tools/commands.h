#pragma once

#include <QStringList>

// Each subcommand gets the arguments after its name and returns the exit status.
int run_rows_command(const QStringList& args);
int run_overlay_encode_command(const QStringList& args);
int run_overlay_decode_command(const QStringList& args);
int run_overlay_save_command(const QStringList& args);
int run_import_command(const QStringList& args);
int run_export_command(const QStringList& args);
