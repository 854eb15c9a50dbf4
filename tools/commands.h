#pragma once

#include "export/language_import.h"

#include <QStringList>

// Each subcommand gets the arguments after its name and returns the exit status.
int run_rows_command(const QStringList& args);
int run_overlay_encode_command(const QStringList& args);
int run_overlay_decode_command(const QStringList& args);
int run_overlay_save_command(const QStringList& args);
int run_import_command(const QStringList& args);
int run_export_command(const QStringList& args);

// The import that both import and export run: the rows of data_args (DATA_DIR [OVERLAY_FILE])
// into target (import_translations); prints the summary and gives the exit status.
int import_into(lumivo::ImportTarget target, const QStringList& data_args);
