// Recording uploads from outside: who may upload to which lesson, opening and resuming an upload,
// part checks, publishing only the announced file, cancelling, and the staff course lists.
#include "academy_client.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <QUuid>

using namespace corvalix::testing;

namespace {

// Every route used in this file starts with this prefix. The trailing slash lets callers append
// "lessons/..." or "courses" directly.
const QByteArray kHarbor = "/api/native/academies/harbor-academy/";
// Part size used throughout: 3,145,728 bytes. A file of n bytes therefore has ceil(n / 3,145,728)
// parts, and only the last part may be shorter.
constexpr qint64 kPart = 3145728;

// For example, uploadsOf("studio-notes") gives the prefix plus
// "lessons/studio-notes/media/uploads". An upload's own routes add "/<id>", "/<id>/parts/<index>"
// and "/<id>/publish".
QByteArray uploadsOf(const QByteArray& lesson) { return kHarbor + "lessons/" + lesson + "/media/uploads"; }
QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
// Lowercase hex SHA-256. The open record's sha256, the digests the server reports for parts and
// the published file are all compared in this form.
QString hexDigest(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
// Pseudo-random bytes from a generator seeded with seed, filled as size / 4 32-bit words. The same
// seed gives the same file on every run.
QByteArray noise(qint64 size, quint32 seed) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    return out;
}
// A new upload id on each call, so an open never meets an upload left behind by an earlier test on
// the shared academy.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

}  // namespace

// One academy and both sign-ins are made once in initTestCase and shared by every test. Tests that
// publish therefore read the lesson's current media version instead of assuming it.
class UploadRoutesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    TestDevice m_lena, m_grace;
    QByteArray m_lenaToken, m_graceToken;

    // Sends one signed request as "lena", or as grace for any other name. Each user signs with
    // their own device and session token from initTestCase.
    DevAcademy::Response as(const QString& who, const QByteArray& method, const QByteArray& target,
                            const QByteArray& body = {}) {
        const bool lena = who == QLatin1String("lena");
        return signedSend(*m_academy, lena ? m_lena : m_grace, lena ? m_lenaToken : m_graceToken, method, target, body);
    }
    // The open body: size and sha256 describe the whole file. version is the lesson media version
    // the client believes is current; the stale-version row shows an older one is refused with
    // version_changed.
    QJsonObject record(const QString& id, const QByteArray& file, const QString& mime, int version = 1) {
        return {{"id", id}, {"name", "take.bin"}, {"mime", mime}, {"size", file.size()}, {"sha256", hexDigest(file)},
                {"version", version}};
    }
    // Uploads one part as base64 inside a JSON body. index is zero-based, so index 2 is the last
    // part of a three-part file.
    DevAcademy::Response part(const QByteArray& lesson, const QString& id, qint64 index, const QByteArray& bytes) {
        return as("grace", "POST", uploadsOf(lesson) + "/" + id.toLatin1() + "/parts/" + QByteArray::number(index),
                  compact({{"bytes", QString::fromLatin1(bytes.toBase64())}}));
    }
    // Sends every part of file; false at the first refusal.
    bool sendAll(const QByteArray& lesson, const QString& id, const QByteArray& file) {
        // For example, a file of kPart + 1000 bytes sends part 0 with 3,145,728 bytes and part 1
        // with 1,000 bytes. mid clips the last slice at the end of the file.
        for (qint64 at = 0, i = 0; at < file.size(); at += kPart, ++i)
            if (part(lesson, id, i, file.mid(at, kPart)).status != 200) return false;
        return true;
    }
    // Reads the lesson's media version from the uploads status. Tests read it before opening, so
    // the open carries the current value, and again after publishing to see it rise by one.
    int version(const QByteArray& lesson) {
        return as("grace", "GET", uploadsOf(lesson)).json().value(QStringLiteral("version")).toInt();
    }

private slots:
    void initTestCase() {
        m_academy = std::make_unique<DevAcademy>();
        m_lenaToken = signIn(*m_academy, m_lena, QStringLiteral("Lena Ortiz"));
        m_graceToken = signIn(*m_academy, m_grace, QStringLiteral("Grace Whitfield"));
    }

    // Staff get the full course list with each lesson's kind. A learner must ask with
    // ?view=learner, where the studio course is missing, and the plain staff route answers the
    // learner with 400.
    void staffListsCoursesWithLessonKinds() {
        const auto courses = QJsonDocument::fromJson(as("grace", "GET", kHarbor + "courses").body).array();
        QStringList ids;
        for (const auto& c : courses) ids << c.toObject().value(QStringLiteral("id")).toString();
        QVERIFY(ids.contains(QStringLiteral("harbor-studio-recordings")));
        QVERIFY(ids.contains(QStringLiteral("applied-machine-learning")));
        QMap<QString, QString> kinds;
        // Lessons of both courses go into one id-to-kind map. If an id appeared in both courses,
        // the second course's kind would win.
        for (const QByteArray& course : {QByteArray("harbor-studio-recordings"), QByteArray("applied-machine-learning")})
            for (const auto& l : QJsonDocument::fromJson(as("grace", "GET", kHarbor + "courses/" + course + "/lessons").body).array())
                kinds[l.toObject().value(QStringLiteral("id")).toString()] = l.toObject().value(QStringLiteral("kind")).toString();
        QCOMPARE(kinds.value(QStringLiteral("studio-welcome-audio")), QStringLiteral("audio"));
        QCOMPARE(kinds.value(QStringLiteral("studio-tour-video")), QStringLiteral("video"));
        QCOMPARE(kinds.value(QStringLiteral("studio-notes")), QStringLiteral("text"));
        // A recorded lesson of the learning data takes its recording's kind.
        QCOMPARE(kinds.value(QStringLiteral("ml-recorded-lecture")), QStringLiteral("video"));
        // The learner's view is unchanged: the studio course is not among the learner's courses.
        const auto learner = QJsonDocument::fromJson(as("lena", "GET", kHarbor + "courses?view=learner").body).array();
        for (const auto& c : learner) QVERIFY(c.toObject().value(QStringLiteral("id")).toString() != QLatin1String("harbor-studio-recordings"));
        QCOMPARE(as("lena", "GET", kHarbor + "courses").status, 400);
        QCOMPARE(as("grace", "GET", kHarbor + "courses/nope/lessons").status, 404);
    }

    // A course editor's audio and video lessons take recordings like any other, and publishing one
    // shows in the editor's lesson page.
    void courseEditorLessonsTakeRecordings() {
        // Course and lesson ids from the course editor data. The course must appear exactly once
        // in the staff course list.
        const QByteArray course = "c0010002-5e1d-4c0a-8a11-000000000002";
        const QByteArray audio = "c0030007-5e1d-4c0a-8a11-000000000007";
        const QByteArray editorPage = kHarbor + "staff/courses/" + course + "/lessons/" + audio;
        QStringList ids;
        for (const auto& c : QJsonDocument::fromJson(as("grace", "GET", kHarbor + "courses").body).array())
            ids << c.toObject().value(QStringLiteral("id")).toString();
        QCOMPARE(ids.count(QString::fromLatin1(course)), 1);
        QMap<QString, QString> kinds;
        for (const auto& l : QJsonDocument::fromJson(as("grace", "GET", kHarbor + "courses/" + course + "/lessons").body).array())
            kinds[l.toObject().value(QStringLiteral("id")).toString()] = l.toObject().value(QStringLiteral("kind")).toString();
        QCOMPARE(kinds.value(QString::fromLatin1(audio)), QStringLiteral("audio"));
        // A document lesson is listed with its kind, but its uploads route refuses it as
        // not_media_lesson.
        QCOMPARE(kinds.value(QStringLiteral("c0030009-5e1d-4c0a-8a11-000000000009")), QStringLiteral("document"));
        QCOMPARE(as("grace", "GET", uploadsOf("c0030009-5e1d-4c0a-8a11-000000000009")).json().value(QStringLiteral("code")).toString(),
                 QStringLiteral("not_media_lesson"));

        // Snapshot of the editor page taken before publishing, so mediaVersion can be checked to
        // rise by exactly one.
        const auto before = as("grace", "GET", editorPage).json();
        // kPart + 1000 bytes gives two parts, so this lesson also goes through the multi-part
        // path.
        const QByteArray file = noise(kPart + 1000, 21);
        const QString id = newId();
        // version(audio) supplies the current media version. A fixed 1 would be refused if this
        // lesson had already been published.
        QCOMPARE(as("grace", "POST", uploadsOf(audio), compact(record(id, file, QStringLiteral("audio/wav"), version(audio)))).status, 200);
        QVERIFY(sendAll(audio, id, file));
        QCOMPARE(as("grace", "POST", uploadsOf(audio) + "/" + id.toLatin1() + "/publish").status, 200);
        const auto after = as("grace", "GET", editorPage).json();
        QCOMPARE(after.value(QStringLiteral("mediaVersion")).toInt(), before.value(QStringLiteral("mediaVersion")).toInt() + 1);
        QVERIFY(after.value(QStringLiteral("notice")).toString().contains(QStringLiteral("An academy recording is published for this lesson.")));
    }

    // Each row is one request with its expected status and, when not empty, its error code. Rows
    // on studio-welcome-audio send version 1, so they depend on running before
    // partsResumeAndPublish raises that lesson's version. QtTest runs test functions in the order
    // they are declared.
    void refusals_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        const QByteArray audio = uploadsOf("studio-welcome-audio");
        const QByteArray video = uploadsOf("studio-tour-video");
        // Builds an open body with a new id and a digest of 64 'a' characters. No part is ever
        // sent, so only the checks made at open time are reached. path = true adds a "path" field
        // that must make the request invalid.
        auto open = [](qint64 size, const char* mime, int version = 1, bool path = false) {
            QJsonObject o{{"id", newId()}, {"name", "take.bin"}, {"mime", mime}, {"size", size},
                          {"sha256", QString(64, QLatin1Char('a'))}, {"version", version}};
            if (path) o.insert(QStringLiteral("path"), QStringLiteral("/home/someone/take.wav"));
            return compact(o);
        };
        QTest::newRow("learners cannot upload") << "lena" << QByteArray("GET") << audio << QByteArray() << 403 << "not_staff";
        QTest::newRow("a text lesson takes no recording")
            << "grace" << QByteArray("GET") << uploadsOf("studio-notes") << QByteArray() << 409 << "not_media_lesson";
        QTest::newRow("unknown lesson") << "grace" << QByteArray("GET") << uploadsOf("nope") << QByteArray() << 404
                                        << "lesson_not_found";
        // The path has the harbor-academy prefix, but es-listening is not one of its lessons. It
        // must get the same 404 lesson_not_found as an id that does not exist at all.
        QTest::newRow("lesson of another academy")
            << "grace" << QByteArray("GET") << QByteArray("/api/native/academies/harbor-academy/lessons/es-listening/media/uploads")
            << QByteArray() << 404 << "lesson_not_found";
        QTest::newRow("wav in a video lesson") << "grace" << QByteArray("POST") << video << open(10, "audio/wav") << 400
                                               << "mime_mismatch";
        QTest::newRow("mp4 video in an audio lesson")
            << "grace" << QByteArray("POST") << audio << open(10, "video/mp4") << 400 << "mime_mismatch";
        QTest::newRow("unknown type") << "grace" << QByteArray("POST") << audio << open(10, "audio/ogg") << 400
                                      << "mime_mismatch";
        QTest::newRow("empty file") << "grace" << QByteArray("POST") << audio << open(0, "audio/wav") << 400
                                    << "size_out_of_range";
        // 134,217,729 is 128 × 1,048,576 + 1, the first size over the limit. The next row accepts
        // exactly 134,217,728, which makes the bound inclusive.
        QTest::newRow("one byte over 128 MB")
            << "grace" << QByteArray("POST") << audio << open(134217729, "audio/wav") << 400 << "size_out_of_range";
        // An empty code means refusals checks the status only.
        QTest::newRow("exactly 128 MB") << "grace" << QByteArray("POST") << audio << open(134217728, "audio/wav") << 200
                                        << "";
        // Version 0 is older than the lesson's current version 1, so the open is refused as stale.
        QTest::newRow("stale version") << "grace" << QByteArray("POST") << audio << open(10, "audio/wav", 0) << 409
                                       << "version_changed";
        QTest::newRow("the local path is never accepted")
            << "grace" << QByteArray("POST") << audio << open(10, "audio/wav", 1, true) << 400 << "invalid_request";
        QTest::newRow("cancel an unknown upload")
            << "grace" << QByteArray("DELETE") << audio + "/" + newId().toLatin1() << QByteArray() << 404
            << "upload_not_found";
    }
    void refusals() {
        QFETCH(QString, who);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto r = as(who, method, target, body);
        QCOMPARE(r.status, status);
        if (!code.isEmpty()) QCOMPARE(r.json().value(QStringLiteral("code")).toString(), code);
    }

    // 7,340,032 bytes: parts of 3,145,728, 3,145,728 and 1,048,576 bytes; resumed after two parts.
    void partsResumeAndPublish() {
        const QByteArray lesson = "studio-welcome-audio";
        // 7,340,032 = 2 × 3,145,728 + 1,048,576, hence partCount 3.
        const QByteArray file = noise(7340032, 1);
        const QString id = newId();
        const int before = version(lesson);
        const auto opened = as("grace", "POST", uploadsOf(lesson), compact(record(id, file, "audio/wav", before)));
        QCOMPARE(opened.status, 200);
        QCOMPARE(opened.json().value(QStringLiteral("partCount")).toInt(), 3);
        // A new upload reports no stored parts.
        QVERIFY(opened.json().value(QStringLiteral("parts")).toArray().isEmpty());
        QCOMPARE(part(lesson, id, 0, file.mid(0, kPart)).status, 200);
        QCOMPARE(part(lesson, id, 1, file.mid(kPart, kPart)).status, 200);

        // Reopened with the same id: the two parts are reported with their digests.
        const auto resumed = as("grace", "POST", uploadsOf(lesson), compact(record(id, file, "audio/wav", before)));
        // Reopening with the same id lists the parts already received. Part 1 must report the full
        // kPart size and the digest of bytes kPart up to 2 × kPart, so a client can check what it
        // may skip.
        const QJsonArray parts = resumed.json().value(QStringLiteral("parts")).toArray();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[1].toObject().value(QStringLiteral("size")).toInteger(), kPart);
        QCOMPARE(parts[1].toObject().value(QStringLiteral("sha256")).toString(), hexDigest(file.mid(kPart, kPart)));
        // The same id for another file is refused.
        QByteArray other = file;
        // Flipping one bit of the first byte changes the whole-file digest. Reopening the same id
        // with this file must then conflict with 409.
        other[0] = char(other[0] ^ 1);
        QCOMPARE(as("grace", "POST", uploadsOf(lesson), compact(record(id, other, "audio/wav", before))).status, 409);

        // Publishing before the last part is refused.
        const QByteArray base = uploadsOf(lesson) + "/" + id.toLatin1();
        // Only parts 0 and 1 are stored, so publishing is refused as parts_missing.
        QCOMPARE(as("grace", "POST", base + "/publish").json().value(QStringLiteral("code")).toString(),
                 QStringLiteral("parts_missing"));
        // Part checks: wrong size, out of range, a resend with the same bytes, a resend with others.
        QCOMPARE(part(lesson, id, 2, file.mid(2 * kPart, 1000)).json().value(QStringLiteral("code")).toString(),
                 QStringLiteral("part_size"));
        // Index 3 is past the last part (indexes 0 to 2), so the part route answers 404.
        QCOMPARE(part(lesson, id, 3, file.mid(0, 10)).status, 404);
        // Sending an already stored part again with identical bytes is accepted.
        QCOMPARE(part(lesson, id, 0, file.mid(0, kPart)).status, 200);
        // other's first part differs from the stored part 0 in its first byte, so sending it as
        // index 0 is a conflict.
        QCOMPARE(part(lesson, id, 0, other.mid(0, kPart)).json().value(QStringLiteral("code")).toString(),
                 QStringLiteral("part_conflict"));
        // mid without a length takes the remaining 1,048,576 bytes, the expected size of the last
        // part.
        QCOMPARE(part(lesson, id, 2, file.mid(2 * kPart)).status, 200);

        const auto published = as("grace", "POST", base + "/publish");
        QCOMPARE(published.status, 200);
        QVERIFY(published.json().value(QStringLiteral("completed")).toBool());
        // A successful publish raises the lesson's media version by exactly one.
        QCOMPARE(version(lesson), before + 1);
        const QJsonObject status = as("grace", "GET", uploadsOf(lesson)).json();
        QCOMPARE(status.value(QStringLiteral("published")).toObject().value(QStringLiteral("sha256")).toString(), hexDigest(file));
        // Opening it again tells the client it is done; a late cancel is refused.
        QVERIFY(as("grace", "POST", uploadsOf(lesson), compact(record(id, file, "audio/wav", before)))
                    .json()
                    .value(QStringLiteral("completed"))
                    .toBool());
        // A completed upload can no longer be cancelled.
        QCOMPARE(as("grace", "DELETE", base).status, 409);
    }

    // Every part passes its own check, but together they are another file: never published.
    void mixedFileIsRefusedAtPublish() {
        const QByteArray lesson = "studio-tour-video";
        // kPart + 5000 bytes gives two parts. The byte changed at kPart + 10 falls in part 1.
        const QByteArray announced = noise(kPart + 5000, 2);
        QByteArray sent = announced;
        sent[kPart + 10] = char(sent[kPart + 10] ^ 0x40);  // the second part comes from a changed file
        const QString id = newId();
        const int before = version(lesson);
        QCOMPARE(as("grace", "POST", uploadsOf(lesson), compact(record(id, announced, "video/mp4", before))).status, 200);
        // The open record announces only the whole-file size and digest, so each part passes its
        // own checks. Only the digest check at publish can catch the change.
        QVERIFY(sendAll(lesson, id, sent));
        const auto refused = as("grace", "POST", uploadsOf(lesson) + "/" + id.toLatin1() + "/publish");
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.json().value(QStringLiteral("code")).toString(), QStringLiteral("file_mismatch"));
        // The refused publish leaves the lesson's media version where it was.
        QCOMPARE(version(lesson), before);
    }

    // Cancelled before any part was sent: reopening with the same id reports cancelled rather than
    // starting again. Later parts are refused as upload_cancelled, and publish is refused with
    // 409.
    void cancelEndsTheUpload() {
        const QByteArray lesson = "ml-recorded-lecture";
        const QByteArray file = noise(4096, 3);
        const QString id = newId();
        QCOMPARE(as("grace", "POST", uploadsOf(lesson), compact(record(id, file, "video/mp4", version(lesson)))).status, 200);
        QCOMPARE(as("grace", "DELETE", uploadsOf(lesson) + "/" + id.toLatin1()).status, 200);
        const auto reopened = as("grace", "POST", uploadsOf(lesson), compact(record(id, file, "video/mp4", version(lesson))));
        QVERIFY(reopened.json().value(QStringLiteral("cancelled")).toBool());
        QCOMPARE(part(lesson, id, 0, file).json().value(QStringLiteral("code")).toString(), QStringLiteral("upload_cancelled"));
        QCOMPARE(as("grace", "POST", uploadsOf(lesson) + "/" + id.toLatin1() + "/publish").status, 409);
    }
};

QTEST_MAIN(UploadRoutesTest)
#include "test_upload_routes.moc"
