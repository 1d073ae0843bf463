/*
 * Turns each WorkspaceState into widgets and sends clicks back to the Workspace. render() keeps
 * the state, chooses a wide or compact frame through Workspace::isCompact, and rebuilds that frame
 * only when the choice changes. It rebuilds the sidebar and the scrolled content on every call,
 * keeping the scroll position and the keyboard focus. In the wide form a fixed-width sidebar
 * column sits beside the scroll area. In the compact form a title bar opens a drawer that holds
 * the sidebar, and the drawer and a dimming scrim float over everything, positioned by
 * placeOverlays together with the timed notice. Sidebar entries get their own accessibility
 * interface, which presents them as selectable items.
 */
#include "workspace_view.h"

#include "activation_card.h"
#include "app/kit/heading.h"
#include "app/kit/status_message.h"
#include "app/kit/navigator.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "app/kit/watermarked_lesson.h"
#include "assessment_catalogue.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvalix::app {

namespace {

// Returns an empty string for a non-object, a missing key or a non-string value. For example,
// {"name": 5} with key "name" gives "".
QString str(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// True only for a real JSON boolean true. A string "true" or the number 1 both give false.
bool flag(const Json& object, const char* key) {
    if (!object.is_object()) return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Returns the first key whose value is a non-empty string. For example, {"title":"",
// "name":"Intro"} with keys {"title","name"} gives "Intro".
QString firstOf(const Json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QString value = str(object, key);
        if (!value.isEmpty()) return value;
    }
    return {};
}

// Presents a checkable sidebar button as a selectable item whose selection follows the button's
// checked state. Its name comes from the button text.
class SidebarEntryAccessible : public QAccessibleWidget {
public:
    explicit SidebarEntryAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = button()->isChecked();
        // The checkable and checked flags are cleared so the checked state is reported only as
        // selection.
        s.checkable = false;
        s.checked = false;
        return s;
    }
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // The press action is offered only while the button is enabled, and it is listed first.
        if (button()->isEnabled()) names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& name) override {
        // A press request on a disabled button falls through to the base class and does not click
        // it.
        if (name == pressAction() && button()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

// Matches on this exact qualified class name. Any other object gets nullptr, so it is left to the
// other factories and the default interfaces.
QAccessibleInterface* sidebarEntryFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("corvalix::app::SidebarEntry") && object && object->isWidgetType())
        return new SidebarEntryAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// Hiding and detaching take the widget out of view and out of this widget's children at once.
// Deletion waits for the event loop, so a handler still running inside the widget is not destroyed
// under itself.
void retire(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace

SidebarEntry::SidebarEntry(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // The static local runs installFactory only once per process, however many entries are
    // constructed.
    static const bool installed = [] {
        QAccessible::installFactory(sidebarEntryFactory);
        return true;
    }();
    (void)installed;
    setCheckable(true);
    setProperty("sidebarEntry", true);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
}

// The view is a child of the workspace, so the reference it keeps lives as long as the view does.
WorkspaceView::WorkspaceView(Workspace& workspace) : QWidget(&workspace), m_workspace(workspace) {
    setObjectName(QStringLiteral("workspaceView"));
    // Single-shot, so each showNotice schedules one hide, and restarting the timer pushes that
    // hide back.
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, this, [this] {
        if (m_notice) m_notice->hide();
    });
}

QList<SidebarEntry*> WorkspaceView::entries() const {
    // Searches recursively. It returns an empty list before the first render builds a sidebar.
    return m_sidebar ? m_sidebar->findChildren<SidebarEntry*>() : QList<SidebarEntry*>();
}

void WorkspaceView::buildFrame() {
    // Everything but the notice is rebuilt when the frame changes between wide and compact.
    delete layout();
    // Only direct children are deleted, and m_notice is skipped so a notice on screen survives the
    // frame change.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != m_notice) delete child;
    }
    // Every pointer refers to a widget that was just deleted. The drawer also counts as closed,
    // since a new one starts hidden.
    m_sidebarHost = m_sidebar = m_titleBar = m_content = m_drawer = m_scrim = nullptr;
    m_scroll = nullptr;
    m_drawerOpen = false;
    const ThemeColours colours = themeColours();
    const double s = textScale();

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("workspaceContent"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);

    if (!m_compact) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        m_sidebarHost = new QWidget(this);
        m_sidebarHost->setObjectName(QStringLiteral("sidebarColumn"));
        // Scaled with the text. For example, at scale 1.25, lround(262.5) gives a width of 263 px.
        m_sidebarHost->setFixedWidth(static_cast<int>(std::lround(210 * s)));
        m_sidebarHost->setAttribute(Qt::WA_StyledBackground);
        m_sidebarHost->setStyleSheet(QStringLiteral("#sidebarColumn { background: %1; border-right: 1px solid %2; }")
                                         .arg(colours.surface.name(), colours.outlineVariant.name()));
        auto* hostLayout = new QVBoxLayout(m_sidebarHost);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        row->addWidget(m_sidebarHost);
        row->addWidget(m_scroll, 1);
    } else {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_titleBar = new QWidget(this);
        m_titleBar->setObjectName(QStringLiteral("compactTitleBar"));
        // For example, at scale 1.25 the title bar is 70 px high.
        m_titleBar->setFixedHeight(static_cast<int>(std::lround(56 * s)));
        m_titleBar->setAttribute(Qt::WA_StyledBackground);
        m_titleBar->setStyleSheet(QStringLiteral("#compactTitleBar { background: %1; border-bottom: 1px solid %2; }")
                                      .arg(colours.surface.name(), colours.outlineVariant.name()));
        auto* bar = new QHBoxLayout(m_titleBar);
        bar->setContentsMargins(8, 0, 16, 0);
        auto* menu = new QToolButton(m_titleBar);
        menu->setObjectName(QStringLiteral("drawerButton"));
        menu->setIcon(ui::symbolIcon(ui::Symbol::Menu, colours.onSurface, 24));
        menu->setIconSize(QSize(24, 24));
        menu->setAutoRaise(true);
        menu->setFixedSize(48, 48);
        menu->setAccessibleName(tr("Open navigation"));
        menu->setToolTip(tr("Open navigation"));
        connect(menu, &QToolButton::clicked, this, [this] { setDrawerOpen(true); });
        bar->addWidget(menu);
        auto* name = new QLabel(QStringLiteral("Corvalix"), m_titleBar);
        ui::setPixelFont(name, scaled(20), QFont::DemiBold);
        bar->addWidget(name, 1);
        column->addWidget(m_titleBar);
        column->addWidget(m_scroll, 1);

        // The scrim and the drawer are outside the layout. placeOverlays gives them their
        // geometry, and they stay hidden until setDrawerOpen(true). Their event filters close the
        // drawer on a scrim click or on Escape.
        m_scrim = new QWidget(this);
        m_scrim->setObjectName(QStringLiteral("drawerScrim"));
        m_scrim->setAttribute(Qt::WA_StyledBackground);
        m_scrim->setStyleSheet(QStringLiteral("#drawerScrim { background: rgba(0,0,0,0.32); }"));
        m_scrim->installEventFilter(this);
        m_scrim->hide();
        m_drawer = new QWidget(this);
        m_drawer->setObjectName(QStringLiteral("drawer"));
        m_drawer->setAttribute(Qt::WA_StyledBackground);
        m_drawer->setStyleSheet(QStringLiteral("#drawer { background: %1; border-top-right-radius: 16px;"
                                               " border-bottom-right-radius: 16px; }")
                                    .arg(colours.surface.name()));
        m_drawer->installEventFilter(this);
        auto* drawerLayout = new QVBoxLayout(m_drawer);
        drawerLayout->setContentsMargins(0, 0, 0, 0);
        m_drawer->hide();
        // In compact mode the drawer becomes the sidebar host, so render puts the sidebar inside
        // it.
        m_sidebarHost = m_drawer;
    }
    m_frameBuilt = true;
    // Sizes the new overlays and moves the notice back on top.
    placeOverlays();
}

QWidget* WorkspaceView::buildSidebar(const WorkspaceState& state, QWidget* parent) {
    const ThemeColours colours = themeColours();
    auto* sidebar = new QWidget(parent);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(12, 28, 12, 24);
    column->setSpacing(4);
    auto* product = new QLabel(QStringLiteral("Corvalix"), sidebar);
    ui::setPixelFont(product, scaled(24), QFont::Bold);
    product->setStyleSheet(QStringLiteral("color: %1; padding-left: 14px;").arg(colours.primary.name()));
    column->addWidget(product);
    auto* caption = new QLabel(QStringLiteral("YOUR LEARNING SPACE"), sidebar);
    QFont captionFont = caption->font();
    captionFont.setPixelSize(scaled(11));
    captionFont.setWeight(QFont::DemiBold);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    caption->setFont(captionFont);
    caption->setStyleSheet(QStringLiteral("color: %1; padding-left: 14px;").arg(colours.onSurfaceVariant.name()));
    column->addWidget(caption);
    column->addSpacing(20);
    // Entries come from Workspace::sidebarEntriesFor for the current academy. Only the entry named
    // like state.view starts checked, and all entries are disabled while busy.
    for (const QString& name : Workspace::sidebarEntriesFor(state.academy)) {
        auto* entry = new SidebarEntry(name, sidebar);
        // Stable object names let render's focus key find the matching entry again after a
        // rebuild.
        entry->setObjectName(QStringLiteral("sidebar:") + name);
        ui::setPixelFont(entry, scaled(14), QFont::Medium);
        entry->setChecked(name == state.view);
        entry->setEnabled(!state.busy);
        connect(entry, &QPushButton::clicked, this, [this, entry, name] {
            // A click toggles a checkable button, and this line undoes that toggle before the
            // workspace acts on the selection.
            entry->setChecked(name == m_last.view);  // the state, not the click, decides the highlight
            m_workspace.selectEntry(name);
        });
        column->addWidget(entry);
    }
    column->addStretch(1);
    auto* footer = new QLabel(QStringLiteral("Learn with intention."), sidebar);
    ui::setPixelFont(footer, scaled(12));
    footer->setStyleSheet(QStringLiteral("color: %1; padding-left: 14px;").arg(colours.onSurfaceVariant.name()));
    column->addWidget(footer);
    return sidebar;
}

void WorkspaceView::addTitleArea(const WorkspaceState& state, QVBoxLayout* column, QWidget* parent) {
    const ThemeColours colours = themeColours();
    auto* overline = new Heading(state.view.toUpper(), parent);
    overline->setObjectName(QStringLiteral("viewHeading"));
    QFont f = overline->font();
    f.setPixelSize(scaled(12));
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    overline->setFont(f);
    overline->setStyleSheet(QStringLiteral("color: %1;").arg(colours.primary.name()));
    column->addWidget(overline);

    QString title;
    // Four cases in order. Signed out gives the tagline. Home gives a welcome with the account
    // name. Curriculum with a course title gives that title. Anything else uses the view name, so
    // "Devices" gives "Devices".
    if (!state.profile)
        title = QStringLiteral("A little focus.\nA world of possibility.");
    else if (state.view == QLatin1String("Home"))
        title = QStringLiteral("Welcome back, ") + str(state.profile->value("account", Json::object()), "name") +
                QLatin1Char('.');
    else if (state.view == QLatin1String("Curriculum") && !state.courseTitle.isEmpty())
        title = state.courseTitle;  // the course's own name heads its curriculum
    else
        title = state.view;
    // Measured on the top-level window: 34 at 480 px or wider, otherwise 30, and then scaled.
    const int titleSize = window()->width() >= 480 ? 34 : 30;
    auto* titleLabel = ui::text(title, scaled(titleSize), QFont::Normal, parent);
    titleLabel->setObjectName(QStringLiteral("title"));
    // Plain text keeps names from the profile from being read as markup.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colours.onSurface.name()));
    column->addWidget(titleLabel);

    // Only where the host refused protection: a build or preview that confirms it has nothing to warn of.
    if (state.protection == false) {
        auto* notice = ui::text(QString::fromLatin1(Workspace::kLinuxNotice), scaled(14), QFont::Normal, parent);
        notice->setObjectName(QStringLiteral("platformNotice"));
        notice->setProperty("muted", true);
        column->addWidget(notice);
    }

    if (state.busy) {
        auto* progress = new QProgressBar(parent);
        progress->setObjectName(QStringLiteral("busyProgress"));
        // A 0 to 0 range turns the bar into an indeterminate busy indicator.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setAccessibleName(tr("Working"));
        column->addWidget(progress);
    }
    // The message is left out whenever the lock card is shown instead.
    if (!state.message.isEmpty() && !state.lock) {
        auto* message = new StatusMessage(parent, scaled(15));
        message->setObjectName(QStringLiteral("message"));
        // Only the choose-academy prompt is shown as information. Every other message is shown as
        // an error.
        message->setMessage(state.message == QLatin1String(Workspace::kChooseAcademy) ? StatusMessage::Kind::Information
                                                                                         : StatusMessage::Kind::Error,
                            state.message);
        column->addWidget(message);
    }
}

void WorkspaceView::addPanels(const WorkspaceState& state, QVBoxLayout* column, QWidget* parent) {
    const ThemeColours colours = themeColours();
    Workspace* w = &m_workspace;
    if (state.lock) {
        // The three callbacks go Home, open the account and retry from the lock. Nothing else is
        // added below a lock card.
        auto* card = new LockedAccessCard(*state.lock,
                                          {[w] { w->navigate(QStringLiteral("Home")); },
                                           [w] { w->openAccountDirect(); }, [w] { w->retryFromLock(); }},
                                          state.busy, parent);
        column->addWidget(card);
        return;
    }
    if (!state.profile) {
        auto* panel = new QWidget(parent);
        auto* v = new QVBoxLayout(panel);
        v->setContentsMargins(0, 8, 0, 0);
        v->setSpacing(16);
        v->addWidget(ui::text(tr("Your academies, courses and progress, together in one calm space."), scaled(18),
                              QFont::Normal, panel));
        auto* signIn = ui::button(tr("Sign in securely"), ui::Variant::Filled, panel);
        signIn->setObjectName(QStringLiteral("signIn"));
        signIn->setEnabled(!state.busy);
        // Sign-in runs reconnect through w->start.
        connect(signIn, &QPushButton::clicked, this, [w] { w->start([w] { return w->reconnect(); }); });
        auto* row = new QHBoxLayout;
        row->addWidget(signIn);
        row->addStretch();
        v->addLayout(row);
        auto* hint = ui::text(tr("Continue in your browser, then return here. Your academy controls access."),
                              scaled(14), QFont::Normal, panel);
        hint->setProperty("muted", true);
        v->addWidget(hint);
        auto* account = ui::button(tr("Open account & recovery"), ui::Variant::Text, panel);
        // The doubled ampersand shows one literal & rather than marking a mnemonic. This replaces
        // the translated text.
        account->setText(QStringLiteral("Open account && recovery"));
        account->setEnabled(!state.busy);
        connect(account, &QPushButton::clicked, this, [w] { w->openAccountInRun(); });
        auto* row2 = new QHBoxLayout;
        row2->addWidget(account);
        row2->addStretch();
        v->addLayout(row2);
        column->addWidget(panel);
        return;
    }
    if (state.view == QLatin1String("Home")) {
        column->addWidget(ui::text(tr("Choose your academy to continue learning."), scaled(16), QFont::Normal, parent));
        const Json academies = state.profile->value("academies", Json::array());
        // A missing, non-array or empty academies value shows the no-membership message instead.
        if (!academies.is_array() || academies.empty()) {
            column->addWidget(ui::text(tr("No active academy memberships. Contact your academy administrator."),
                                       scaled(16), QFont::Normal, parent));
            return;
        }
        for (const Json& membership : academies) {
            const QString name = str(membership, "name");
            // Missing fields give empty strings, so the details can be just a newline.
            const QString details = str(membership, "role") + QLatin1Char('\n') + str(membership, "accessMessage");
            auto* card = new ActivationCard(name, parent);
            card->setObjectName(QStringLiteral("academy:") + str(membership, "id"));
            card->setDescription(details);
            auto* h = new QHBoxLayout(card);
            h->setContentsMargins(20, 16, 12, 16);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(4);
            texts->addWidget(ui::text(name, scaled(18), QFont::DemiBold, card));
            auto* role = ui::text(details, scaled(14), QFont::Normal, card);
            role->setProperty("muted", true);
            texts->addWidget(role);
            h->addLayout(texts, 1);
            h->addWidget(ui::symbolLabel(ui::Symbol::Forward, colours.primary, 24, QString(), card), 0,
                         Qt::AlignVCenter);
            // While busy the card gets no action. The lambda keeps its own copy of the membership
            // JSON.
            if (!state.busy) card->setAction([w, membership] { w->chooseAcademy(membership); });
            column->addWidget(card);
        }
        return;
    }
    if (state.view == QLatin1String("Account")) {
        const Json account = state.profile->value("account", Json::object());
        column->addWidget(ui::text(str(account, "email"), scaled(18), QFont::DemiBold, parent));
        column->addWidget(ui::text(tr("Manage your account or recover access through the secure website."), scaled(16),
                                   QFont::Normal, parent));
        auto* row = new QHBoxLayout;
        auto* open = ui::button(tr("Open account & recovery"), ui::Variant::Filled, parent);
        open->setText(QStringLiteral("Open account && recovery"));
        connect(open, &QPushButton::clicked, this, [w] { w->openAccountDirect(); });
        auto* signOut = ui::button(tr("Sign out"), ui::Variant::Outlined, parent);
        signOut->setObjectName(QStringLiteral("signOut"));
        signOut->setEnabled(!state.busy);
        connect(signOut, &QPushButton::clicked, this, [w] { w->start([w] { return w->signOut(); }); });
        row->addWidget(open);
        row->addWidget(signOut);
        row->addStretch();
        column->addLayout(row);
    }
}

void WorkspaceView::addList(const WorkspaceState& state, QVBoxLayout* column, QWidget* parent) {
    const ThemeColours colours = themeColours();
    Workspace* w = &m_workspace;
    // The catalogue appears only once loaded and unlocked. Otherwise the view shows nothing from
    // this method, not even the empty state.
    if (state.view == QLatin1String("Assessments")) {
        if (state.loaded && !state.lock) {
            auto* catalogue = new AssessmentCatalogue(
                state.items, state.busy,
                [w] {
                    // The reload callback builds the academy's assessments path and loads it under
                    // the Assessments view.
                    const QString path = w->academyPath({QStringLiteral("assessments")});
                    w->start([w, path] { return w->load(path, QStringLiteral("Assessments")); });
                },
                [w](const QString& id) { w->openAssessment(id); }, parent);
            column->addWidget(catalogue);
        }
        return;
    }
    const bool devices = state.view == QLatin1String("Devices");
    for (const Json& item : state.items) {
        const QString title = firstOf(item, {"title", "name"});
        const QString subtitle = firstOf(item, {"reason", "description", "platform"});
        // Device rows cannot be opened: a plain card with its Revoke button. Others are one button.
        QFrame* card = devices ? ui::card(parent) : new ActivationCard(title, parent);
        card->setObjectName(QStringLiteral("item:") + str(item, "id"));
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(20, 14, 12, 14);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(ui::text(title, scaled(17), QFont::DemiBold, card));
        if (!subtitle.isEmpty()) {
            auto* sub = ui::text(subtitle, scaled(14), QFont::Normal, card);
            sub->setProperty("muted", true);
            texts->addWidget(sub);
        }
        h->addLayout(texts, 1);
        if (devices) {
            // The key only has to be present, whatever its value is, even null.
            const bool revoked = item.is_object() && item.contains("revokedAt");
            auto* revoke = ui::button(revoked ? tr("Revoked") : tr("Revoke"), ui::Variant::Text, card);
            // Adding the title tells apart the Revoke buttons of several devices for assistive
            // technology.
            revoke->setAccessibleName((revoked ? tr("Revoked") : tr("Revoke")) + QStringLiteral(": ") + title);
            revoke->setObjectName(QStringLiteral("revoke"));
            revoke->setEnabled(!state.busy && !revoked);
            connect(revoke, &QPushButton::clicked, this,
                    [w, item] { w->start([w, item] { return w->revokeDevice(item); }); });
            h->addWidget(revoke, 0, Qt::AlignVCenter);
        } else {
            auto* opener = static_cast<ActivationCard*>(card);
            const bool completed = flag(item, "completed");
            // A completed item is never shown as locked.
            const bool locked = !completed && flag(item, "locked");
            QStringList description;
            if (!subtitle.isEmpty()) description << subtitle;
            if (completed) description << tr("Completed");
            if (locked) description << tr("Locked");
            opener->setDescription(description.join(QLatin1Char('\n')));
            if (locked) {
                h->addWidget(ui::symbolLabel(ui::Symbol::Lock, colours.onSurfaceVariant, 24, tr("Locked"), card), 0,
                             Qt::AlignVCenter);
            } else {
                h->addWidget(ui::symbolLabel(completed ? ui::Symbol::Check : ui::Symbol::Forward, colours.primary, 24,
                                             completed ? tr("Completed") : QString(), card),
                             0, Qt::AlignVCenter);
            }
            // This reads the raw locked flag, so an item that is both completed and locked shows a
            // check mark but gets no action.
            if (!state.busy && !flag(item, "locked")) opener->setAction([w, item] { w->openItem(item); });
        }
        column->addWidget(card);
    }
    const bool signedIn = state.profile.has_value();
    const bool excluded = state.view == QLatin1String("Home") || state.view == QLatin1String("Account");
    // The empty-state line needs a signed-in, idle, unlocked view with no resource, no items and
    // no message, outside Home and Account.
    if (signedIn && !state.busy && !state.lock && !state.resource && state.items.empty() && state.message.isEmpty() &&
        !excluded) {
        auto* empty = ui::text(tr("Nothing to display here yet."), scaled(16), QFont::Normal, parent);
        empty->setObjectName(QStringLiteral("emptyState"));
        empty->setProperty("muted", true);
        column->addWidget(empty);
    }
}

QWidget* WorkspaceView::buildContent(const WorkspaceState& state) {
    // Created without a parent. render hands it to the scroll area, which becomes its owner.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    auto* column = new QVBoxLayout(content);
    const int inset = m_compact ? 20 : 40;
    column->setContentsMargins(inset, 36, inset, 36);
    column->setSpacing(14);
    addTitleArea(state, column, content);
    column->addSpacing(8);
    addPanels(state, column, content);
    addList(state, column, content);
    if (state.loaded && state.resource) {
        // An optional factory supplies the lesson panel. Without one, or when it returns null, the
        // built-in panel below is used.
        QWidget* panel = m_lessonPanel ? m_lessonPanel(m_workspace, *state.resource) : nullptr;
        if (!panel) {
            // The slot the lesson panel fills: title, the watermarked text and the watermark line.
            panel = new QWidget(content);
            panel->setObjectName(QStringLiteral("lessonPanel"));
            auto* v = new QVBoxLayout(panel);
            v->setContentsMargins(0, 0, 0, 0);
            v->setSpacing(12);
            auto* title = new Heading(str(*state.resource, "title"), panel);
            ui::setPixelFont(title, scaled(28), QFont::DemiBold);
            v->addWidget(title);
            auto* body = ui::text(str(*state.resource, "body"), scaled(17));
            const bool hasFile = state.resource->contains("file") && (*state.resource)["file"].is_object();
            const Json watermarkId = state.resource->value("watermarkId", Json());
            // A watermark cycle is asked for only when watermarkId is a string. Otherwise nullptr
            // is passed.
            WatermarkCycle* cycle = watermarkId.is_string()
                                        ? m_workspace.lessonWatermarkCycle(str(*state.resource, "watermarkId"))
                                        : nullptr;
            v->addWidget(
                new WatermarkedLesson(watermarkId, body, hasFile ? 620 : 400, panel, WatermarkOverlay::kCycle, cycle));
            auto* mark = ui::text(str(*state.resource, "watermark"), scaled(12), QFont::Normal, panel);
            mark->setProperty("muted", true);
            v->addWidget(mark);
        }
        // Makes sure a factory-made panel belongs to the content widget.
        panel->setParent(content);
        column->addWidget(panel);
    }
    column->addStretch(1);
    return content;
}

// One cycle is created lazily and reused. Later calls only change its identifier, and their
// interval is ignored.
WatermarkCycle* WorkspaceView::lessonCycle(const QString& identifier, std::chrono::milliseconds interval) {
    if (!m_lessonCycle) m_lessonCycle = new WatermarkCycle(interval, this);
    m_lessonCycle->setIdentifier(identifier);
    return m_lessonCycle;
}

void WorkspaceView::render(const WorkspaceState& state) {
    // Kept for sidebar clicks, which compare against the last rendered view.
    m_last = state;
    // The cycle lives as long as its lesson is shown.
    if (!state.resource && m_lessonCycle) delete m_lessonCycle.data();
    // Compactness follows the workspace's width, not this view's.
    const bool compactNow = Workspace::isCompact(m_workspace.width(), textScale());
    if (!m_frameBuilt || compactNow != m_compact) {
        m_compact = compactNow;
        buildFrame();
    }
    // Keep the keyboard where it was across the rebuild.
    QString focusName;
    // Focus is remembered as objectName|accessibleName. For example, a device button could be
    // "revoke|Revoke: Laptop".
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focusName = focused->objectName() + QLatin1Char('|') + focused->accessibleName();

    // Old widgets go later, not now: the control whose click caused this render is still on the stack.
    if (m_sidebar) retire(m_sidebar);
    m_sidebar = buildSidebar(state, m_sidebarHost);
    m_sidebarHost->layout()->addWidget(m_sidebar);

    // The scroll offset is read before the content is swapped and set again afterwards. It can end
    // up clamped if the new content is shorter.
    const int scrollValue = m_scroll->verticalScrollBar()->value();
    m_content = buildContent(state);
    // takeWidget gives back ownership of the old content, which is then retired.
    if (QWidget* previous = m_scroll->takeWidget()) retire(previous);
    m_scroll->setWidget(m_content);
    m_scroll->verticalScrollBar()->setValue(scrollValue);

    if (!focusName.isEmpty()) {
        // Retired widgets no longer have a parent, so only new widgets match here. The first
        // enabled, focusable match gets the focus.
        for (QWidget* candidate : findChildren<QWidget*>()) {
            if (candidate->focusPolicy() != Qt::NoFocus && candidate->isEnabled() &&
                candidate->objectName() + QLatin1Char('|') + candidate->accessibleName() == focusName) {
                candidate->setFocus();
                break;
            }
        }
    }
    placeOverlays();
}

void WorkspaceView::setDrawerOpen(bool open) {
    // In wide mode there is no drawer, so the state is simply forced closed.
    if (!m_compact || !m_drawer) {
        m_drawerOpen = false;
        return;
    }
    // Closing hands the keyboard back to the button that opened the drawer.
    const bool focusInDrawer = m_drawer->isAncestorOf(QApplication::focusWidget());
    m_drawerOpen = open;
    if (!open && focusInDrawer) {
        if (auto* opener = findChild<QToolButton*>(QStringLiteral("drawerButton"))) opener->setFocus();
    }
    m_scrim->setVisible(open);
    m_drawer->setVisible(open);
    placeOverlays();
    // Opening moves the focus to the highlighted entry, if it is enabled.
    if (open) {
        const auto list = entries();
        for (auto* entry : list)
            if (entry->isChecked() && entry->isEnabled()) entry->setFocus();
    }
}

void WorkspaceView::showNotice(const QString& text, std::chrono::milliseconds duration) {
    // Created once and kept through frame rebuilds, since buildFrame never deletes it.
    if (!m_notice) {
        const ThemeColours colours = themeColours();
        m_notice = new QLabel(this);
        m_notice->setObjectName(QStringLiteral("notice"));
        m_notice->setTextFormat(Qt::PlainText);
        m_notice->setWordWrap(true);
        // The colours are swapped on purpose: the background uses onSurface and the text uses
        // surface.
        m_notice->setStyleSheet(QStringLiteral("#notice { background: %1; color: %2; border-radius: 8px;"
                                               " padding: 14px 16px; }")
                                    .arg(colours.onSurface.name(), colours.surface.name()));
        ui::setPixelFont(m_notice, scaled(14));
    }
    m_notice->setText(text);
    m_notice->setAccessibleName(text);
    m_notice->show();
    m_notice->raise();
    placeOverlays();
    // Raises an accessibility alert so screen readers announce the new text.
    QAccessibleEvent alert(m_notice, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    m_noticeTimer.start(duration);
}

bool WorkspaceView::noticeVisible() const {
    return m_notice && !m_notice->isHidden();
}

void WorkspaceView::placeOverlays() {
    const double s = textScale();
    if (m_drawer && m_scrim) {
        m_scrim->setGeometry(rect());
        // For example, at scale 1 in a 300 px view the drawer is min(304, 268) = 268 wide. The
        // width is floored at 0 for very narrow views.
        const int drawerWidth = std::min(static_cast<int>(std::lround(304 * s)), width() - 32);
        m_drawer->setGeometry(0, 0, std::max(0, drawerWidth), height());
        m_scrim->raise();
        m_drawer->raise();
    }
    if (m_notice) {
        // At most 560 wide, centred, and 24 px above the bottom. For example, a 400 px view gives
        // 368 wide at x = 16.
        const int noticeWidth = std::min(560, width() - 32);
        const int h = m_notice->heightForWidth(noticeWidth);
        m_notice->setGeometry((width() - noticeWidth) / 2, height() - h - 24, noticeWidth, h);
        m_notice->raise();
    }
}

void WorkspaceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

bool WorkspaceView::eventFilter(QObject* watched, QEvent* event) {
    // A click released on the scrim closes the drawer, and the event is consumed.
    if (watched == m_scrim && event->type() == QEvent::MouseButtonRelease) {
        setDrawerOpen(false);
        return true;
    }
    // Escape delivered to the drawer closes it and is consumed.
    if (watched == m_drawer && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        setDrawerOpen(false);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace corvalix::app
