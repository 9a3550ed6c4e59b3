// The record that a replacement of a set of files leaves in each folder it touches (FileSets.cpp),
// open to the checks that finishing makes of it: for the fuzz entry and the tests.
#pragma once

#include <QByteArray>
#include <QString>

namespace kv {

// Checks a record's file as finishing does before it acts on any of it, with fileName the record's
// own name in its folder: true when one of the two copies of its text it holds is whole, sealed
// with this user's key, and names only files of its own folder in the forms the program gives
// them; else why names the fault.
bool ReadFileSetRecordText(const QByteArray& text, const QString& fileName, QString* why);

// A record's file as the program writes it: the text with this user's seal added as its last
// line, twice.
QByteArray SealFileSetRecordText(const QByteArray& text);

}  // namespace kv
