#pragma once
// Folder creation and the file digest shared with the service.

#include <QString>

class QFile;

// Makes sure the folder exists, creating missing parents first; returns the path.
QString Make_Dir_Path(const QString& path);

// False for a path ending in ".lnk" (case-sensitive: a shortcut file, never
// a folder to descend into), otherwise whether the path names an existing
// directory.
bool Is_Real_Dir(const QString& path);

// Part digest of an open file: plain lower-case hex MD5 for a file of one
// 64 MiB part, otherwise MD5 of the concatenated part digests + "-" + parts
// (an empty file gives MD5("") + "-0"). Empty when the file can't be read in full.
QString Get_Parts_Md5(QFile& file);

// Result codes of Get_File_Md5.
enum FileMd5Result {
    FileMd5_NoSize = 0,       // expectedSize <= 0; nothing read
    FileMd5_SizeDiffers = 1,  // the file's size differs from expectedSize
    FileMd5_SizeChanged = 2,  // digest computed, but the size changed meanwhile
    FileMd5_Missing = 3,      // the file does not exist (before or after)
    FileMd5_Ok = 4,           // digest computed, size still as expected
    FileMd5_ReadError = 5     // the file could not be opened or read; digest empty
};

// Digest of the file at path: the part form up to 1 GiB, the sampled form
// ("_C") above. Only FileMd5_Ok (4) gives a usable digest.
int Get_File_Md5(const QString& path, qint64 expectedSize, QString& digest);
