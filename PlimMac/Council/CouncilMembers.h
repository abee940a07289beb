#pragma once
// The council's members file, council.json in the program's Application Support folder. The user
// writes it by hand; the program only reads it, afresh at every question, and never writes it.
//
//     {
//       "members": [                                  // required: an array of objects, in address order
//         {
//           "name": "Ada",                            // required string (may be empty, need not be unique)
//           "url": "https://host/v1/chat/completions",// required string that parses as an address
//           "model": "some-model",                    // required string, sent as the body's "model"
//           "extra": {"temperature": 0.2},            // optional object merged under our own fields
//           "headers": {"x-api-key": "…"},            // optional object of strings; one non-string drops all
//           "auth": "gcloud",                         // optional; exactly "gcloud" adds a Google Cloud token
//           "tokensField": "max_completion_tokens"    // optional string, default "max_tokens"
//         }
//       ]
//     }
//
// Other keys are ignored. An entry with a missing or unusable required key is skipped and the reason
// logged (by position and name; header values, addresses and keys never reach the log); optional keys
// of the wrong type fall back to their defaults.
//
// Threads: any; nothing here keeps state except the lazily computed file path.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

// One usable entry of "members".
struct CouncilMember {
    QString name;
    QUrl url;
    QString model;
    QMap<QString, QString> headers;                     // header name → value, added to every request
    bool usesGcloud = false;                            // "auth" is exactly "gcloud"
    QString tokensField = QStringLiteral("max_tokens"); // the body field carrying the answer length limit
    QByteArray extra = QByteArrayLiteral("{}");         // the "extra" object as compact JSON text
    friend bool operator==(const CouncilMember&, const CouncilMember&) = default;
};

class CouncilMembers {
public:
    // <Application Support>/Tavrin/council.json, worked out on first use and kept for the process.
    static QString configPath();

    // The members in file order (possibly none or one). Throws CouncilFailure:
    //   "The council isn't set up on this computer yet (no council.json in Tavrin's data folder,
    //   ~/.local/share/Tavrin)."
    //     when the file cannot be read;
    //   "council.json has no members list." when it is not a JSON object with a "members" array of objects.
    static QList<CouncilMember> loadMembers();

    // The members described by the file's bytes; throws as loadMembers() does for a bad document.
    static QList<CouncilMember> parse(const QByteArray& json);
};
