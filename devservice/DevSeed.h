#pragma once
// Loading the dev service's state from a seed: a JSON seed file (or text),
// or a compact tree literal for the default user's personal space.
//
// Tree literal: entries separated by ",":
//   "A/"            folder (parents are made as needed)
//   "A/a1:4"        file of 4 bytes of a pattern derived from its path
//   "A/big:3G*x"    file of 3 GiB of the fill byte 'x' (K, M, G suffixes)
//   "A/t.txt=hello" file with that text (no "," inside)
//   "A/empty:0"     empty file

#include <QJsonObject>
#include <QString>

class DevModel;

class DevSeed
{
public:
    // `seed`: a path of a JSON file, JSON text (starting with "{"), a tree
    // literal, or empty (the default user with an empty space).
    static bool load(DevModel& model, const QString& seed, QString* error);
    static bool loadJson(DevModel& model, const QJsonObject& root, QString* error);
    // Apply a tree literal to one disk of a space.
    static bool applyTree(DevModel& model, qint64 group, const QString& literal,
                          const QString& disk, QString* error);
    // Content of a "path:size" entry without a fill byte.
    static QByteArray patternContent(const QString& path, qint64 size);
    // The user a seed without users gets.
    static void addDefaultUser(DevModel& model);
    static QString defaultUserNumber() { return QStringLiteral("20230001"); }
};
