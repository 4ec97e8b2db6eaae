#pragma once

#include "service/CommandLine.h"
#include "service/FileStore.h"
#include "service/RecordStore.h"
#include "service/S3Client.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

// Where a command finds the records and the files, from its options:
//   --data DIR             the server's own folder: by default the records (records.sqlite3)
//                          and the files live there; with the options below only pending
//                          uploads do
//   --database URL         postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE instead of SQLite
//   --files s3://BUCKET[/PREFIX]   objects in an S3-compatible bucket instead of the folder
//   --s3-endpoint URL      the S3 server ($AWS_ENDPOINT_URL_S3, $AWS_ENDPOINT_URL)
//   --s3-region NAME       ($AWS_REGION, $AWS_DEFAULT_REGION; us-east-1)
//   --s3-access-key ID     ($AWS_ACCESS_KEY_ID)
//   --s3-secret-key-file FILE   the secret key, on the file's first line ($AWS_SECRET_ACCESS_KEY)
// The secret key never goes on the command line, where every user of the machine could read it.
namespace StoreOptions {

const std::set<std::string> &names();

struct Choice
{
    std::string data; // empty when the command needs no local folder
    std::optional<std::string> database; // PostgreSQL's URL; none: SQLite in `data`
    std::optional<S3Settings> s3; // none: the files in `data`
    std::string s3Prefix;
};

// Reads the options (and the AWS_* variables); `needsFiles` for commands that touch files.
// Throws CommandLine::Error.
Choice parse(const CommandLine &line, bool needsFiles);

// s3://BUCKET[/PREFIX] into its bucket and prefix; none when it is not such an address.
std::optional<std::pair<std::string, std::string>> parseS3Address(const std::string &address);
bool isPostgresUrl(const std::string &url);

// Open the stores the choice names; `connections` bounds a PostgreSQL store's connections.
// Throw StoreError or FileError.
std::unique_ptr<RecordStore> openRecords(const Choice &choice, int connections);
std::unique_ptr<FileStore> openFiles(const Choice &choice);

// One line naming the stores, for the log.
std::string describe(const Choice &choice);

} // namespace StoreOptions
