#pragma once

#include "fs/file_system.h"

#include <QStringList>

// Each subcommand gets the arguments after its name and returns the exit status.
int run_rows_command(const QStringList& args);
int run_overlay_encode_command(const QStringList& args);
int run_overlay_decode_command(const QStringList& args);
int run_overlay_save_command(const QStringList& args);
int run_import_command(const QStringList& args);
int run_export_command(const QStringList& args);

// The import that both import and export run: the rows of data_args (DATA_DIR [OVERLAY_FILE])
// into the open folder modules_root, which copies game_root when that is given; prints the
// summary and gives the exit status.
int import_into(lumivo::Folder modules_root, const QStringList& data_args,
                const QString& game_root = QString());
