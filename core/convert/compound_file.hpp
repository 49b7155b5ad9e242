// OLE compound files: the container of Word, Excel and PowerPoint 97-2003 documents,
// and of Office Open XML documents saved with a password.
#pragma once

namespace velmar {

enum class CompoundFile { No, Plain, Encrypted };

// Whether the file on `fd` (read with pread, its offset untouched) is a compound file,
// and whether the document it holds is saved with a password: a root-level stream
// EncryptedPackage (Office Open XML), a WordDocument stream whose header sets
// fEncrypted, a Workbook (or Book) stream with a FILEPASS record before its first EOF,
// or a "Current User" stream whose atom holds the encrypted token, or an EncryptedSummary
// stream (PowerPoint). Names compare without case, as the format has them. A compound
// file whose structure cannot be followed is Plain.
CompoundFile compound_file_encryption(int fd);

}  // namespace velmar
