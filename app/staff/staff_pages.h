#pragma once

#include "app/kit/ui.h"
#include "embedding/json.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QFrame;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace corvalix::app::staff {

// What the management pages need of the screen showing them, and nothing more.
class StaffPagesHost {
public:
    virtual ~StaffPagesHost() = default;

    virtual bool busy() const = 0;
    // The shown page and its path.
    virtual const std::optional<Json>& page() const = 0;
    virtual const QString& path() const = 0;
    // The report's "Search learners" input, owned by the screen so it outlives a page.
    virtual QLineEdit* searchField() const = 0;
    // The context the pages' connections live in.
    virtual QObject* receiver() = 0;
    // A button the screen disables while busy.
    virtual QPushButton* pageButton(QPushButton* button) = 0;
    virtual void addListPaging(QVBoxLayout* column, QWidget* parent, const QString& stem, const Json& page) = 0;
    virtual void lockWith(const QString& text) = 0;

    virtual QCoro::Task<> open(QString path) = 0;
    virtual QCoro::Task<> editBatch(QString target) = 0;
    // Access changes; each body is built from the item or page as it is now.
    virtual QCoro::Task<> cancelInvitation(Json invitation) = 0;
    virtual QCoro::Task<> grantInstructor(Json person) = 0;
    virtual QCoro::Task<> changeInstructorStatus(Json person) = 0;
    virtual QCoro::Task<> enrollmentAction(Json item, bool grant) = 0;
    virtual QCoro::Task<> membershipAction(Json item) = 0;
    virtual QCoro::Task<> rosterAction(Json item) = 0;
    virtual QCoro::Task<> batchLearningAction(Json item) = 0;
    virtual QCoro::Task<> assessmentPublicationAction() = 0;

protected:
    StaffPagesHost() = default;
    StaffPagesHost(const StaffPagesHost&) = default;
    StaffPagesHost& operator=(const StaffPagesHost&) = default;
};

// The management pages of the academy workspace, one renderer per page kind, chosen by the
// workspace's page rules (2-14 and 16; 18 shows the footer only). Every control leads to another
// page (`open`), the item editor on a target (`editBatch`) or a confirmed access change, and is
// disabled while the workspace is busy. Values come from the page through the non-throwing readers
// of staff_json, so a page of the wrong shape shows less, never fails.
class StaffPages {
public:
    static constexpr int kSearchLimit = 80;

    // One button per assessment setting and exam rule, in the order shown.
    struct Target {
        const char* key;
        const char* label;
    };
    static const std::vector<Target>& assessmentSettings();
    static const std::vector<Target>& examRules();

    // The start or finish of an attempt: the medium date of `locale`, " · ", the hour and minute in
    // local time; "Unavailable" when the text is not a date and time.
    static QString reportTime(const QString& text, const QLocale& locale = QLocale());
    // The path of one report page: `reportPath` without its query, then page, status and search,
    // each value percent-encoded, an empty value written as its bare name.
    static QString reportTarget(const QString& reportPath, qint64 page, const QString& status, const QString& search);
    // "Next page" of a report: only with a positive "pageSize" and "page" × "pageSize" < "total".
    static bool reportHasNext(const Json& page);

    // Opens the shown report's page `number` with the status (else the page's "filterStatus") and
    // the search (the typed one when applySearch, else the page's "search").
    static QCoro::Task<> reportPage(StaffPagesHost& host, qint64 number, std::optional<QString> status = std::nullopt,
                                    bool applySearch = false);

    explicit StaffPages(StaffPagesHost& host) : m_ws(host) {}

    // The content of the page for rule `rule`, a child of parent.
    QWidget* build(int rule, const Json& page, QWidget* parent);

private:
    QWidget* invitations(const Json& page, QWidget* parent);
    QWidget* policies(const Json& page, QWidget* parent);
    QWidget* productAccess(const Json& page, QWidget* parent);
    QWidget* academyAccess(const Json& page, QWidget* parent);
    QWidget* joinOrProgress(const Json& page, QWidget* parent);
    QWidget* branding(const Json& page, QWidget* parent);
    QWidget* questionList(const Json& page, QWidget* parent);
    QWidget* questionDetail(const Json& page, QWidget* parent);
    QWidget* report(const Json& page, QWidget* parent);
    QWidget* assessments(const Json& page, QWidget* parent);
    QWidget* batchLearning(const Json& page, QWidget* parent);
    QWidget* batches(const Json& page, QWidget* parent);
    QWidget* learners(const Json& page, QWidget* parent);
    QWidget* team(const Json& page, QWidget* parent);

    // Building blocks.
    QWidget* column(QWidget* parent, QVBoxLayout** layout);
    QPushButton* action(const QString& label, ui::Variant variant, QWidget* parent, std::function<void()> run);
    QPushButton* openButton(const QString& label, ui::Variant variant, QWidget* parent, const QString& path);
    QPushButton* editButton(const QString& label, QWidget* parent, const QString& target);
    QPushButton* openCard(const QString& title, const QString& subtitle, QWidget* parent, const QString& path);
    // An item's card: its title and lines, and a row for its buttons (returned through `buttons`).
    QFrame* itemCard(const QString& title, const QStringList& lines, QWidget* parent, ui::FlowLayout** buttons);
    ui::FlowLayout* buttonRow(QVBoxLayout* column);
    void listPaging(QVBoxLayout* column, QWidget* parent, const QString& stem, const Json& page);
    void edit(const QString& target);

    StaffPagesHost& m_ws;
};

}  // namespace corvalix::app::staff
