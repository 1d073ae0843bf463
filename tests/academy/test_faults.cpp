// The fault control that client tests use: each fault answers exactly what it promises, once.
#include "academy_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <memory>

using namespace corvalix::testing;

// One academy serves all test functions; cleanup clears faults after each test function and each
// data row, so a fault left unused by one row cannot answer in the next.
class Faults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_academy = std::make_unique<DevAcademy>(); }
    void cleanup() { m_academy->clearFaults(); }

    // Each row is a fault that replaces a route's answer, with the status, content type, body size
    // and header the answer must have.
    void cannedAnswers_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<qsizetype>("bodySize");  // -1: not checked
        QTest::addColumn<QByteArray>("header");   // "name: value" that must be present, or empty

        // The server imposes no size limit of its own: 4194304 bytes (4 MiB) and one byte more
        // both come back as 200 with the exact size asked for.
        QTest::newRow("exactly the cap") << QJsonObject{{"kind", "size"}, {"bytes", 4194304}} << 200
                                         << QByteArray("application/json") << qsizetype(4194304) << QByteArray();
        QTest::newRow("one byte over the cap") << QJsonObject{{"kind", "size"}, {"bytes", 4194305}} << 200
                                               << QByteArray("application/json") << qsizetype(4194305) << QByteArray();
        QTest::newRow("bytes of another type")
            << QJsonObject{{"kind", "size"}, {"bytes", 1000}, {"contentType", "application/octet-stream"}} << 200
            << QByteArray("application/octet-stream") << qsizetype(1000) << QByteArray();
        QTest::newRow("created") << QJsonObject{{"kind", "answer"}, {"status", 201}, {"json", QJsonObject{{"id", "x"}}}}
                                 << 201 << QByteArray("application/json") << qsizetype(-1) << QByteArray();
        // An empty expected content type passes any header, since every byte array starts with an
        // empty one.
        QTest::newRow("no content") << QJsonObject{{"kind", "answer"}, {"status", 204}} << 204 << QByteArray()
                                    << qsizetype(0) << QByteArray();
        QTest::newRow("other content type")
            << QJsonObject{{"kind", "answer"}, {"body", "%PDF-1.7"}, {"contentType", "application/pdf"},
                           {"headers", QJsonObject{{"x-native-watermark", "0b6f7c2e-3d4a-4b5c-8d6e-7f8091a2b3c4"}}}}
            << 200 << QByteArray("application/pdf") << qsizetype(8)
            << QByteArray("x-native-watermark: 0b6f7c2e-3d4a-4b5c-8d6e-7f8091a2b3c4");
        // Without a status the redirect answers 302; the next row shows a given status replacing
        // it.
        QTest::newRow("redirect") << QJsonObject{{"kind", "redirect"}, {"location", "https://127.0.0.1:1/elsewhere"}}
                                  << 302 << QByteArray() << qsizetype(-1)
                                  << QByteArray("Location: https://127.0.0.1:1/elsewhere");
        QTest::newRow("see other") << QJsonObject{{"kind", "redirect"}, {"status", 303}} << 303 << QByteArray()
                                   << qsizetype(-1) << QByteArray();
    }

    // The fault is bound to a path; the request adds a query string and is still answered by the
    // fault, so matching ignores the query.
    void cannedAnswers() {
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(qsizetype, bodySize);
        QFETCH(QByteArray, header);
        fault[QStringLiteral("path")] = QStringLiteral("/api/native/probe");
        m_academy->setFault(fault);

        const auto r = m_academy->send("GET", "/api/native/probe?x=1");
        QCOMPARE(r.status, status);
        QVERIFY(r.header("Content-Type").startsWith(contentType));
        if (bodySize >= 0) QCOMPARE(r.body.size(), bodySize);
        // A size fault's padded body must still decode as JSON, not just reach the right length.
        if (contentType == "application/json" && status == 200) {
            QVERIFY(!QJsonDocument::fromJson(r.body).isNull());  // a client may accept and decode it
        }
        if (!header.isEmpty()) {
            // The expected header is split at its first colon; the value starts two bytes later,
            // after ": ".
            const auto colon = header.indexOf(':');
            QCOMPARE(r.header(header.left(colon)), header.mid(colon + 2));
        }
        // Used up: the path is back to its own answer.
        QCOMPARE(m_academy->send("GET", "/api/native/probe").status, 404);
    }

    // Error faults put only the fields they were given into the JSON body, and an empty object
    // when given none.
    void errorAnswers_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("given code") << QJsonObject{{"kind", "error"}, {"status", 403}, {"error", "Paused."}, {"code", "protection_unavailable"}}
                                    << 403 << QJsonObject{{"error", "Paused."}, {"code", "protection_unavailable"}};
        QTest::newRow("401 without error") << QJsonObject{{"kind", "error"}, {"status", 401}} << 401 << QJsonObject{};
        QTest::newRow("code only") << QJsonObject{{"kind", "error"}, {"status", 409}, {"code", "lesson_changed"}} << 409
                                   << QJsonObject{{"code", "lesson_changed"}};
    }

    // The whole body is compared, so any extra key in the answer fails the row.
    void errorAnswers() {
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        fault[QStringLiteral("path")] = QStringLiteral("/api/native/me");
        m_academy->setFault(fault);
        const auto r = m_academy->send("GET", "/api/native/me");
        QCOMPARE(r.status, status);
        QCOMPARE(r.json(), body);
    }

    // "times" counts uses: 2 gives two fault answers and then the route's own 401, while 0 keeps
    // the fault until clearFaults.
    void faultsCountTheirUses() {
        m_academy->setFault({{"kind", "error"}, {"path", "/api/native/me"}, {"status", 418}, {"times", 2}});
        QCOMPARE(m_academy->send("GET", "/api/native/me").status, 418);
        QCOMPARE(m_academy->send("GET", "/api/native/me").status, 418);
        // 401 is the route's own answer to this unsigned request.
        QCOMPARE(m_academy->send("GET", "/api/native/me").status, 401);

        m_academy->setFault({{"kind", "error"}, {"path", "/api/native/me"}, {"status", 418}, {"times", 0}});
        for (int i = 0; i < 3; ++i) QCOMPARE(m_academy->send("GET", "/api/native/me").status, 418);
        m_academy->clearFaults();
        QCOMPARE(m_academy->send("GET", "/api/native/me").status, 401);

        // A method filter leaves other methods alone.
        m_academy->setFault({{"kind", "error"}, {"path", "/api/native/session"}, {"method", "DELETE"}, {"status", 500}});
        // The filtered fault leaves POST alone, so the route's own 400 for this body comes back
        // instead of 500.
        QCOMPARE(m_academy->send("POST", "/api/native/session", "{}", {{"Content-Type", "application/json"}}).status, 400);
        QCOMPARE(m_academy->send("DELETE", "/api/native/session").status, 500);
    }

    // setFault checks a fault before storing it: a known kind, a path, the fields that kind needs,
    // and values in range.
    void unusableFaultsAreRefused_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("unknown kind") << QJsonObject{{"kind", "explode"}, {"path", "/api/native/me"}};
        QTest::newRow("no path") << QJsonObject{{"kind", "error"}};
        QTest::newRow("size without bytes") << QJsonObject{{"kind", "size"}, {"path", "/api/native/me"}};
        QTest::newRow("slow head without delay") << QJsonObject{{"kind", "slowHead"}, {"path", "/api/native/me"}};
        // Ten minutes is 600000 ms, so 600001 is the first refused delay.
        QTest::newRow("delay beyond ten minutes")
            << QJsonObject{{"kind", "slowHead"}, {"path", "/api/native/me"}, {"delayMs", 600001}};
        QTest::newRow("status out of range") << QJsonObject{{"kind", "error"}, {"path", "/api/native/me"}, {"status", 1000}};
        QTest::newRow("negative size") << QJsonObject{{"kind", "size"}, {"path", "/api/native/me"}, {"bytes", -1}};
    }

    void unusableFaultsAreRefused() {
        QFETCH(QJsonObject, fault);
        // A refused fault throws std::runtime_error instead of being stored.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_academy->setFault(fault));
    }

    // slowHead holds back the answer by delayMs: a 500 ms wait on a 20000 ms hold gives no status
    // and the error "timed out", while a 10 ms hold lets the route's own 401 through.
    void slowHeadHoldsTheAnswer() {
        m_academy->setFault({{"kind", "slowHead"}, {"path", "/api/native/me"}, {"delayMs", 20000}});
        const auto late = m_academy->send("GET", "/api/native/me", {}, {}, 500);
        QCOMPARE(late.status, 0);
        QCOMPARE(late.error, QStringLiteral("timed out"));
        // With a short delay the route's own answer follows.
        m_academy->setFault({{"kind", "slowHead"}, {"path", "/api/native/me"}, {"delayMs", 10}});
        QCOMPARE(m_academy->send("GET", "/api/native/me").status, 401);
    }

    // stallBody sends sendBytes, pauses for delayMs, then sends the rest; a 500 ms wait fails
    // during the pause, while a 10 ms pause delivers all 4096 bytes, which still decode as JSON.
    void stalledBodyStopsMidway() {
        m_academy->setFault({{"kind", "stallBody"}, {"path", "/api/native/probe"}, {"bytes", 4096}, {"sendBytes", 100},
                             {"delayMs", 20000}});
        QCOMPARE(m_academy->send("GET", "/api/native/probe", {}, {}, 500).status, 0);
        m_academy->setFault({{"kind", "stallBody"}, {"path", "/api/native/probe"}, {"bytes", 4096}, {"sendBytes", 100},
                             {"delayMs", 10}});
        const auto r = m_academy->send("GET", "/api/native/probe");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body.size(), 4096);
        QVERIFY(!QJsonDocument::fromJson(r.body).isNull());
    }

    // The echo route checks the signature and answers the proof text it rebuilt from the request,
    // so the client's proofText can be compared byte for byte.
    void echoReportsTheRebuiltProof() {
        TestDevice device;
        const QByteArray token = signIn(*m_academy, device, QStringLiteral("Lena Ortiz"));
        // times 0 keeps the echo in place for the second, replayed request below.
        m_academy->setFault({{"kind", "echo"}, {"path", "/api/native/echo"}, {"times", 0}});
        const QByteArray body = R"({"answer":42})";
        const QByteArray time = nowText();
        const QByteArray nonce = newNonce();
        // The signed target keeps its query string, and the echo reports the same target back.
        Headers headers = signedHeaders(device, token, "POST", "/api/native/echo?view=learner", body, time, nonce);
        // Content-Type is added after signing, since it is not one of the four signed headers.
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
        const auto r = m_academy->send("POST", "/api/native/echo?view=learner", body, headers);
        QCOMPARE(r.status, 200);
        const QJsonObject echo = r.json();
        QCOMPARE(echo[QStringLiteral("verified")].toBool(), true);
        QCOMPARE(echo[QStringLiteral("target")].toString(), QStringLiteral("/api/native/echo?view=learner"));
        QCOMPARE(echo[QStringLiteral("proof")].toString().toLatin1(),
                 proofText("POST", "/api/native/echo?view=learner", body, time, nonce));
        // The echo spends the nonce like any signed route.
        const auto again = m_academy->send("POST", "/api/native/echo?view=learner", body, headers);
        QCOMPARE(again.json()[QStringLiteral("verified")].toBool(), false);
        QCOMPARE(again.json()[QStringLiteral("code")].toString(), QStringLiteral("nonce_reused"));
    }

    // The record lists each request that reached the academy as method and target, query included,
    // in order; setting a fault adds nothing to it.
    void requestRecordListsWhatArrived() {
        m_academy->clearRequests();
        m_academy->send("GET", "/api/native/me?view=learner");
        m_academy->send("DELETE", "/api/native/devices/abc");
        m_academy->setFault({{"kind", "error"}, {"path", "/api/native/x"}, {"status", 500}});
        const QList<QPair<QByteArray, QByteArray>> expected = {{"GET", "/api/native/me?view=learner"},
                                                                {"DELETE", "/api/native/devices/abc"}};
        QCOMPARE(m_academy->requests(), expected);
        m_academy->clearRequests();
        QVERIFY(m_academy->requests().isEmpty());
    }

    // A held clock gives timed answers that do not depend on how long the machine takes between
    // requests; it moves only when told, and runs again (never backwards) once released.
    void heldClockStandsStillUntilMovedOn() {
        const QByteArray attempt = "/_academy/attempts/e4c8a2f6-1b3d-4e5a-9c7b-0d2f4a6c8e13";  // Lena's, running
        // Sends a JSON body to the clock control route and answers only the status; an empty body
        // object becomes "{}".
        const auto control = [this](const QByteArray& method, const QJsonObject& body = {}) {
            return m_academy->send(method, "/_academy/clock", QJsonDocument(body).toJson(QJsonDocument::Compact),
                                   {{"Content-Type", "application/json"}}).status;
        };
        // Reads the running attempt's remaining seconds by plain GET on the attempt path.
        const auto remaining = [&] { return m_academy->send("GET", attempt).json()[QStringLiteral("remainingSeconds")].toInt(); };
        const auto setRemaining = [&](int seconds) {
            return m_academy->send("POST", attempt + "/remaining", QJsonDocument(QJsonObject{{"seconds", seconds}}).toJson(),
                                   {{"Content-Type", "application/json"}}).status;
        };
        // The clock is held first, so the 245 set next is measured against the held time.
        QCOMPARE(control("POST", {{"hold", true}}), 200);
        QCOMPARE(setRemaining(245), 200);
        // Real time passes (more of it on a loaded machine, never less); the held clock does not.
        QTest::qWait(1100);
        QCOMPARE(remaining(), 245);
        QCOMPARE(control("POST", {{"advanceMs", 2000}}), 200);
        // Advancing the held clock by 2000 ms takes 2 seconds off: 245 - 2 = 243.
        QCOMPARE(remaining(), 243);
        QCOMPARE(control("DELETE"), 200);
        const int running = remaining();
        // Once released the clock runs on from the held time, so the count can only be at or below
        // 243, and one read soon after cannot reach zero.
        QVERIFY2(running <= 243 && running > 0, qPrintable(QString::number(running)));
        // Only a held clock moves on; clearing the faults releases a held one.
        QCOMPARE(control("POST", {{"advanceMs", 1000}}), 400);
        QCOMPARE(control("POST", {{"hold", "yes"}}), 400);
        QCOMPARE(control("POST", {{"hold", true}, {"advanceMs", -5}}), 400);
        QCOMPARE(control("POST", {{"hold", true}}), 200);
        m_academy->clearFaults();
        QCOMPARE(control("POST", {{"advanceMs", 1000}}), 400);
        // The clock route answers POST and DELETE only; other methods get 405.
        QCOMPARE(m_academy->send("PUT", "/_academy/clock").status, 405);
    }

    // An academy built with its third option false has no fault control: setFault and requests()
    // throw, the clock route answers 404, and ordinary routes answer as usual.
    void controlIsOffWithoutTheFlag() {
        DevAcademy plain(DevAcademy::Options{QString(), QString(), false});
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 plain.setFault({{"kind", "error"}, {"path", "/api/native/me"}, {"status", 500}}));
        QCOMPARE(plain.send("GET", "/api/native/me").status, 401);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, plain.requests());
        QCOMPARE(plain.send("POST", "/_academy/clock", R"({"hold": true})", {{"Content-Type", "application/json"}}).status, 404);
    }

private:
    // Made once in initTestCase and shared by every test function in the class.
    std::unique_ptr<DevAcademy> m_academy;
};

QTEST_GUILESS_MAIN(Faults)
#include "test_faults.moc"
