// Folders the program may keep files in: the person's configuration folder, and whether a
// folder or file can be written by this process.
#pragma once

#include <QByteArray>
#include <QString>

namespace Platform {

// The person's configuration folder: $XDG_CONFIG_HOME when it is set to an absolute path, else
// ~/.config (from $HOME). No trailing separator. Empty when neither can be found.
QString userConfigFolder();

// Whether this process may create files in the folder (false when it does not exist or lies on
// a read-only file system).
bool canWriteFolder(const QString& folder);

// Whether an existing file may be written by this process (false when it does not exist).
bool canWriteFile(const QString& file);

// Whether this process may write the file, making it (and any missing folders above it) when it
// does not exist: the file may be written, or the nearest folder above it that exists may be
// written. Otherwise reason names what stands in the way and why ("<path>: <why>"). Changes
// nothing.
bool canMakeFile(const QString& file, QByteArray& reason);

// Makes the folder and any missing folders above it, each new one readable and writable by its
// owner only. True when the folder exists afterwards; otherwise reason says which folder could
// not be made and why.
bool makeOwnerFolders(const QString& folder, QByteArray& reason);

} // namespace Platform
