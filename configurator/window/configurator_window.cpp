#include "configurator/window/configurator_window.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "camera/core/app_paths.h"
#include "camera/core/ini_configuracion.h"
#include "camera/core/ini_document.h"
#include "camera/core/logger_setup.h"
#include "camera/platform/threads.h"
#include "configurator/ic4_listing.h"
#include "configurator/window/configurator_theme.h"
#include "configurator/window/field_widths.h"
#include "configurator/window/first_paint.h"

namespace camaralumo {
namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A settings tab: its content takes the visible width, and the wheel scrolls
// one step for each full 120 units of an event (away from the user: up),
// wherever the pointer is in the tab: over a drop-down it scrolls the tab too
// (Qt's drop-downs would change their value, unseen), so a field changes only
// by click or keyboard.
class SettingsScrollArea : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;

    // Wheel events of `field` (a widget that takes the wheel) scroll the tab.
    void take_wheel_of(QWidget* field) {
        field->setFocusPolicy(Qt::StrongFocus);  // no focus by the wheel either
        field->installEventFilter(this);
    }

  protected:
    void wheelEvent(QWheelEvent* event) override {
        scroll_by(event);
        event->accept();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return QScrollArea::eventFilter(watched, event);
        scroll_by(static_cast<QWheelEvent*>(event));
        return true;
    }

  private:
    void scroll_by(const QWheelEvent* event) {
        const int steps = event->angleDelta().y() / 120;
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() - steps * bar->singleStep());
    }
};

// The colour a swatch shows for a text: B,G,R limited to 0..255, black when
// the text is not three whole numbers.
QColor swatch_colour(const QString& text) {
    const QStringList parts = text.split(',');
    if (parts.size() != 3) return QColor(0, 0, 0);
    int c[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        c[i] = std::clamp(parts[i].trimmed().toInt(&ok), 0, 255);
        if (!ok) return QColor(0, 0, 0);
    }
    return QColor(c[2], c[1], c[0]);
}

void set_swatch(QLabel* swatch, const QString& text) {
    swatch->setStyleSheet(QStringLiteral("background: %1;").arg(swatch_colour(text).name()));
}

QPushButton* make_button(const QString& text, const char* name, const char* role = nullptr) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    if (role != nullptr) button->setProperty(theme::kRole, role);
    return button;
}

void default_notice(QWidget* parent, const Notice& notice) {
    if (notice.kind == Notice::Kind::Error)
        QMessageBox::critical(parent, q(notice.title), q(notice.text));
    else
        QMessageBox::information(parent, q(notice.title), q(notice.text));
}

std::optional<QString> default_path_dialog(QWidget* parent, const PathDialogRequest& request) {
    const QString title = q(request.title);
    const QString start = q(path_to_utf8(request.start));
    QStringList filters;
    for (const auto& [name, pattern] : request.filters) filters << q(name + " (" + pattern + ")");
    QString chosen;
    switch (request.kind) {
        case PathDialogRequest::Kind::Folder:  // only existing folders can be chosen
            chosen = QFileDialog::getExistingDirectory(parent, title, start);
            break;
        case PathDialogRequest::Kind::OpenFile:
            chosen = QFileDialog::getOpenFileName(parent, title, start, filters.join(";;"));
            break;
        case PathDialogRequest::Kind::SaveFile:
            chosen = QFileDialog::getSaveFileName(parent, title, start, filters.join(";;"));
            break;
    }
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

}  // namespace

ConfiguratorWindow::ConfiguratorWindow(std::unique_ptr<ConfiguratorSession> session,
                                       QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    listing_mailbox_->window = this;
    setObjectName("configuratorWindow");
    setAttribute(Qt::WA_StyledBackground, true);
    notice_ = [this](const Notice& n) { default_notice(this, n); };
    question_ = [this](const QString& title, const QString& text, bool with_cancel) {
        const auto buttons = with_cancel ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                                         : QMessageBox::Yes | QMessageBox::No;
        const auto answer = QMessageBox::question(this, title, text, buttons);
        if (answer == QMessageBox::Yes) return Answer::Yes;
        if (answer == QMessageBox::No) return Answer::No;
        return Answer::Cancel;
    };
    path_dialog_ = [this](const PathDialogRequest& request) {
        return default_path_dialog(this, request);
    };

    setWindowTitle(QStringLiteral("Arvent · Configuración de Cámara Lumo"));
    resize(1480, 870);
    setMinimumSize(1120, 700);
    // A missing icon is ignored. Asked for a file that is not there, QIcon
    // would still load every image format plugin to find a reader for it.
    const std::filesystem::path icon_path = resource_path({"Iconos", "Arvent_all.ico"});
    std::error_code absent;
    if (std::filesystem::is_regular_file(icon_path, absent)) {
        const QIcon icon(q(path_to_utf8(icon_path)));
        if (!icon.isNull()) setWindowIcon(icon);
    }
    // The text font: on the application for the dialogs, and on the window,
    // which made itself before it, for everything inside (Qt tells existing
    // widgets of a new application font only once its event loop runs).
    const QFont text_font = configurator_text_font();
    QApplication::setFont(text_font);
    setFont(text_font);
    setStyleSheet(configurator_style_sheet());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(build_header());
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(build_preview_panel());
    split->addWidget(build_settings_panel());
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setSizes({888, 592});
    layout->addWidget(split, 1);
    layout->addWidget(build_footer());

    live_timer_ = new QTimer(this);
    live_timer_->setSingleShot(true);
    live_timer_->setInterval(static_cast<int>(ConfiguratorSession::kLiveApplyDelay.count()));
    connect(live_timer_, &QTimer::timeout, this, [this] {
        ++timed_live_applies_;
        session_->live_apply(false);
        refresh_texts();
    });
    poll_timer_ = new QTimer(this);
    poll_timer_->setInterval(static_cast<int>(ConfiguratorSession::kPollPeriod.count()));
    connect(poll_timer_, &QTimer::timeout, this, &ConfiguratorWindow::poll);
    poll_timer_->start();
    show_idle_image();
    refresh_texts();
    // The tabs not shown are built once the window is on screen, one per turn
    // of the event loop, unless opened first (see build_tab_content).
    new AfterFirstPaint(this, [this] { build_next_tab_later(); });
}

ConfiguratorWindow::~ConfiguratorWindow() {
    {
        // A listing that ends from now on posts nothing (posted calls die with the window).
        std::lock_guard lock(listing_mailbox_->mutex);
        listing_mailbox_->window = nullptr;
    }
    session_->begin_close();
}

QWidget* ConfiguratorWindow::build_header() {
    auto* header = new QWidget;
    header->setObjectName("header");
    auto* row = new QHBoxLayout(header);
    auto* texts = new QVBoxLayout;
    auto* title = new QLabel(QStringLiteral("Configuración de Cámara Lumo"));
    title->setObjectName(theme::kTitle);
    auto* subtitle = new QLabel(QStringLiteral("Fuente · detección · ventana · CNC · sistema"));
    subtitle->setObjectName(theme::kSubtitle);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    badge_ = new QLabel;
    badge_->setObjectName(theme::kBadge);
    row->addWidget(badge_, 0, Qt::AlignRight | Qt::AlignVCenter);
    return header;
}

QWidget* ConfiguratorWindow::build_preview_panel() {
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    auto* toolbar = new QHBoxLayout;
    start_button_ = make_button(QStringLiteral("Iniciar vista previa"), "startButton", "accent");
    connect(start_button_, &QPushButton::clicked, this, &ConfiguratorWindow::start_preview);
    auto* stop = make_button(QStringLiteral("Detener"), "stopButton", "danger");
    connect(stop, &QPushButton::clicked, this, &ConfiguratorWindow::stop_preview);
    continuous_ = new QCheckBox(QStringLiteral("Detección continua"));
    continuous_->setObjectName("continuousCheck");
    continuous_->setChecked(session_->continuous_detection());
    connect(continuous_, &QCheckBox::toggled, this,
            [this](bool on) { session_->set_continuous_detection(on); });
    toolbar->addWidget(start_button_);
    toolbar->addWidget(stop);
    toolbar->addWidget(continuous_);
    toolbar->addStretch(1);
    auto* snapshot = make_button(QStringLiteral("Guardar captura"), "snapshotButton");
    connect(snapshot, &QPushButton::clicked, this, &ConfiguratorWindow::save_snapshot);
    auto* install = make_button(QStringLiteral("Instalar IC4"), "ic4InstallButton");
    connect(install, &QPushButton::clicked, this, &ConfiguratorWindow::install_ic4_driver);
    auto* list = make_button(QStringLiteral("Enumerar IC4"), "ic4ListButton");
    connect(list, &QPushButton::clicked, this, &ConfiguratorWindow::list_ic4_devices);
    toolbar->addWidget(snapshot);
    toolbar->addWidget(install);
    toolbar->addWidget(list);
    column->addLayout(toolbar);

    image_ = new QLabel;
    image_->setObjectName(theme::kImageArea);
    image_->setAlignment(Qt::AlignCenter);
    image_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    image_->setWordWrap(true);
    column->addWidget(image_, 3);

    auto* results_tabs = new QTabWidget;
    results_ = new QTableWidget(0, static_cast<int>(RESULT_COLUMNS.size()));
    QStringList headers;
    for (const std::string& c : RESULT_COLUMNS) headers << q(c);
    results_->setHorizontalHeaderLabels(headers);
    results_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    results_->horizontalHeader()->setMinimumSectionSize(64);
    results_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    results_->verticalHeader()->setVisible(false);
    results_->verticalHeader()->setDefaultSectionSize(24);
    results_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_->setMinimumHeight(24 * 8);
    results_tabs->addTab(results_, QStringLiteral("Marcas detectadas"));
    source_info_ = new QPlainTextEdit;
    source_info_->setObjectName(theme::kSourceInfo);
    source_info_->setReadOnly(true);
    source_info_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    results_tabs->addTab(source_info_, QStringLiteral("Información de la fuente"));
    column->addWidget(results_tabs, 2);
    return panel;
}

QWidget* ConfiguratorWindow::build_settings_panel() {
    settings_tabs_ = new QTabWidget;
    for (std::string_view tab : TAB_ORDER) {
        auto* area = new SettingsScrollArea;
        area->setFrameShape(QFrame::NoFrame);
        // The content is as wide as the visible area, or as its fields need
        // when the window is narrower than that (then the tab scrolls across).
        area->setWidgetResizable(true);
        area->verticalScrollBar()->setSingleStep(20);
        settings_tabs_->addTab(area, q(tab_label(tab)));
        for (const FieldSpec& spec : FIELD_SPECS)
            if (spec.tab == tab) tab_of_field_[spec.field_id()] = settings_tabs_->count() - 1;
    }
    tab_built_.assign(TAB_ORDER.size(), false);
    build_tab_content(settings_tabs_->currentIndex());
    // A tab opened before its turn is built before it is painted.
    connect(settings_tabs_, &QTabWidget::currentChanged, this,
            [this](int index) { build_tab_content(index); });
    return settings_tabs_;
}

void ConfiguratorWindow::build_tab_content(int index) {
    if (index < 0 || static_cast<size_t>(index) >= tab_built_.size() || tab_built_[index]) return;
    tab_built_[index] = true;
    const std::string tab(TAB_ORDER[static_cast<size_t>(index)]);
    auto* area = static_cast<SettingsScrollArea*>(settings_tabs_->widget(index));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // Narrow margins leave the fields the room for their usual contents.
    column->setContentsMargins(6, 6, 6, 6);
    for (const FieldGroup& group : tab_groups(tab)) {
        auto* box = new QGroupBox(q(group.title));
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(8, 6, 8, 8);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        // Two fields a row, left then right; a field with a long text takes
        // a row of its own.
        int row = 0;
        int pair = 0;
        for (const FieldSpec* spec : group.fields) {
            if (takes_whole_row(*spec)) {
                if (pair == 1) ++row;
                add_field(grid, row++, 0, *spec, 3);
                pair = 0;
                continue;
            }
            add_field(grid, row, pair * 2, *spec, 1);
            if (++pair == 2) {
                ++row;
                pair = 0;
            }
        }
        column->addWidget(box);
    }
    column->addStretch(1);
    area->setWidget(content);
    for (QComboBox* combo : content->findChildren<QComboBox*>()) area->take_wheel_of(combo);
    for (QAbstractSpinBox* box : content->findChildren<QAbstractSpinBox*>())
        area->take_wheel_of(box);
    for (const FieldGroup& group : tab_groups(tab))
        for (const FieldSpec* spec : group.fields) show_field_value(spec->field_id());
    mark_problems();
}

void ConfiguratorWindow::build_next_tab_later() {
    const auto next = std::find(tab_built_.begin(), tab_built_.end(), false);
    if (next == tab_built_.end()) return;
    QTimer::singleShot(0, this, [this, index = static_cast<int>(next - tab_built_.begin())] {
        if (session_->closing()) return;
        build_tab_content(index);
        // Styled now rather than when first opened.
        settings_tabs_->widget(index)->ensurePolished();
        build_next_tab_later();
    });
}

void ConfiguratorWindow::add_field(QGridLayout* grid, int row, int column, const FieldSpec& spec,
                                   int input_columns) {
    const std::string id = spec.field_id();
    // The help text, where a field has one, is the tooltip of its label and input.
    if (spec.kind == FieldKind::Bool) {
        auto* check = new QCheckBox(q(spec.label));
        check->setToolTip(q(spec.help));
        // A stored text that is no flag shows as partly checked; the first
        // click leaves that state for good.
        connect(check, &QCheckBox::stateChanged, this, [this, id, check](int state) {
            if (state == Qt::PartiallyChecked) return;
            check->setTristate(false);
            field_changed(id, RawValue(state == Qt::Checked));
        });
        grid->addWidget(check, row, column, 1, 2);
        inputs_[id] = check;
        return;
    }
    auto* label = new FieldLabel(q(spec.label));
    label->setToolTip(q(spec.help));
    grid->addWidget(label, row, column);
    if (spec.kind == FieldKind::Choice) {
        auto* combo = new QComboBox;
        combo->setEditable(false);
        for (const std::string& choice : spec.choices) combo->addItem(q(choice));
        connect(combo, &QComboBox::currentTextChanged, this,
                [this, id](const QString& text) { field_changed(id, text.toStdString()); });
        grid->addWidget(combo, row, column + 1, 1, input_columns);
        inputs_[id] = combo;
        return;
    }
    auto* edit = new FieldLineEdit(usual_contents(spec));
    edit->setToolTip(q(spec.help));
    if (spec.kind == FieldKind::Secret) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    }
    connect(edit, &QLineEdit::textChanged, this,
            [this, id](const QString& text) { field_changed(id, text.toStdString()); });
    inputs_[id] = edit;
    if (spec.kind != FieldKind::Path && spec.kind != FieldKind::Color) {
        grid->addWidget(edit, row, column + 1, 1, input_columns);
        return;
    }
    auto* cell = new QWidget;
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(edit, 1);
    if (spec.kind == FieldKind::Path) {
        auto* dots = new QToolButton;
        dots->setText(QStringLiteral("…"));
        dots->setCursor(Qt::PointingHandCursor);
        connect(dots, &QToolButton::clicked, this, [this, id] { browse(id); });
        browse_buttons_[id] = dots;
        line->addWidget(dots);
    } else {
        auto* swatch = new QLabel;
        swatch->setObjectName(theme::kSwatch);
        swatch->setFixedSize(22, 20);
        connect(edit, &QLineEdit::textChanged, swatch,
                [swatch](const QString& text) { set_swatch(swatch, text); });
        swatches_[id] = swatch;
        line->addWidget(swatch);
    }
    grid->addWidget(cell, row, column + 1, 1, input_columns);
}

QWidget* ConfiguratorWindow::build_footer() {
    auto* footer = new QWidget;
    footer->setObjectName("footer");
    auto* row = new QHBoxLayout(footer);
    auto* texts = new QVBoxLayout;
    status_ = new QLabel;
    status_->setObjectName("statusLine");
    pending_ = new QLabel;
    pending_->setObjectName(theme::kMuted);
    texts->addWidget(status_);
    texts->addWidget(pending_);
    row->addLayout(texts, 1);
    auto* reload = make_button(QStringLiteral("Recargar"), "reloadButton");
    connect(reload, &QPushButton::clicked, this, &ConfiguratorWindow::reload);
    auto* validate = make_button(QStringLiteral("Validar"), "validateButton");
    connect(validate, &QPushButton::clicked, this, &ConfiguratorWindow::validate);
    auto* apply = make_button(QStringLiteral("Aplicar en vivo"), "applyButton");
    connect(apply, &QPushButton::clicked, this, &ConfiguratorWindow::apply_live);
    auto* save = make_button(QStringLiteral("Guardar configuración"), "saveButton", "accent");
    connect(save, &QPushButton::clicked, this, [this] { this->save(); });
    auto* close = make_button(QStringLiteral("Cerrar"), "closeButton");
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    for (QPushButton* b : {reload, validate, apply, save, close}) row->addWidget(b);
    return footer;
}

void ConfiguratorWindow::build_tab_of(const std::string& field_id) {
    const auto tab = tab_of_field_.find(field_id);
    if (tab != tab_of_field_.end()) build_tab_content(tab->second);
}

QWidget* ConfiguratorWindow::field_widget(const std::string& field_id) {
    build_tab_of(field_id);
    const auto it = inputs_.find(field_id);
    return it == inputs_.end() ? nullptr : it->second;
}

QToolButton* ConfiguratorWindow::browse_button(const std::string& field_id) {
    build_tab_of(field_id);
    const auto it = browse_buttons_.find(field_id);
    return it == browse_buttons_.end() ? nullptr : it->second;
}

QLabel* ConfiguratorWindow::colour_swatch(const std::string& field_id) {
    build_tab_of(field_id);
    const auto it = swatches_.find(field_id);
    return it == swatches_.end() ? nullptr : it->second;
}

void ConfiguratorWindow::field_changed(const std::string& field_id, RawValue value) {
    if (session_->closing()) return;
    if (session_->set_value(field_id, std::move(value))) live_timer_->start();  // restarts
    if (QWidget* input = field_widget(field_id); input && input->property("problem").toBool()) {
        input->setProperty("problem", false);
        input->setToolTip(q(FIELD_BY_ID.at(field_id).help));
        if (auto* combo = qobject_cast<QComboBox*>(input)) combo->setPlaceholderText(QString());
        input->style()->unpolish(input);
        input->style()->polish(input);
    }
    refresh_texts();
}

// Puts the holder's value into its widget without running the change rule.
void ConfiguratorWindow::show_field_value(const std::string& field_id) {
    const auto built = inputs_.find(field_id);
    if (built == inputs_.end()) return;  // shown when its tab is built
    QWidget* input = built->second;
    const RawValue& value = session_->value(field_id);
    const QSignalBlocker block(input);
    if (auto* check = qobject_cast<QCheckBox*>(input)) {
        // A stored text that is no flag stays in the holder; the box is partly checked.
        if (const bool* on = std::get_if<bool>(&value)) {
            check->setTristate(false);
            check->setChecked(*on);
        } else {
            check->setCheckState(Qt::PartiallyChecked);
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(input)) {
        // A stored text that is not a choice shows as such, selecting none, and
        // stays in the holder.
        const QString text = q(std::get<std::string>(value));
        combo->setCurrentIndex(combo->findText(text));
        combo->setPlaceholderText(combo->currentIndex() < 0 ? text : QString());
    } else if (auto* edit = qobject_cast<QLineEdit*>(input)) {
        edit->setText(q(std::get<std::string>(value)));
        if (const auto swatch = swatches_.find(field_id); swatch != swatches_.end())
            set_swatch(swatch->second, edit->text());
    }
}

// Marks the fields whose stored text does not fit them, and unmarks the others
// (after a reload, a field may have lost its problem).
void ConfiguratorWindow::mark_problems() {
    const auto& problems = session_->field_problems();
    for (const FieldSpec& spec : FIELD_SPECS) {
        const auto built = inputs_.find(spec.field_id());
        if (built == inputs_.end()) continue;  // marked when its tab is built
        QWidget* input = built->second;
        const auto it = problems.find(spec.field_id());
        const bool problem = it != problems.end();
        if (!problem && !input->property("problem").toBool()) continue;
        input->setProperty("problem", problem);
        input->setToolTip(q(problem ? it->second : spec.help));
        input->style()->unpolish(input);
        input->style()->polish(input);
    }
}

void ConfiguratorWindow::refresh_texts() {
    // A stopped preview's picture goes, also when a restart stopped it.
    if (session_->preview_stops() != shown_stops_) {
        shown_stops_ = session_->preview_stops();
        show_idle_image();
    }
    status_->setText(q(session_->status_text()));
    pending_->setText(q(session_->pending_text()));
    badge_->setText(q(session_->badge_text()));
    start_button_->setText(q(session_->start_button_text()));
}

void ConfiguratorWindow::show_idle_image() {
    image_->setPixmap(QPixmap());
    image_->setText(q(session_->idle_image_text()));
    showing_image_ = false;
}

void ConfiguratorWindow::report(const std::optional<Notice>& notice) {
    refresh_texts();
    if (notice) notice_(*notice);
}

void ConfiguratorWindow::validate() {
    report(session_->validate_button());
}

void ConfiguratorWindow::apply_live() {
    report(session_->live_apply(true));
}

void ConfiguratorWindow::start_preview() {
    report(session_->start_preview());
}

void ConfiguratorWindow::stop_preview() {
    if (session_->stop_preview()) show_idle_image();
    refresh_texts();
}

bool ConfiguratorWindow::save() {
    bool saved = false;
    report(session_->save(&saved));
    return saved;
}

void ConfiguratorWindow::reload() {
    if (session_->has_unsaved_changes() &&
        question_(QStringLiteral("Descartar cambios"),
                  QStringLiteral("Hay cambios sin guardar. ¿Desea recargar el archivo y "
                                 "descartarlos?"),
                  false) != Answer::Yes)
        return;
    const auto notice = session_->reload();
    if (!notice)
        for (const FieldSpec& spec : FIELD_SPECS) show_field_value(spec.field_id());
    mark_problems();
    report(notice);
}

void ConfiguratorWindow::save_snapshot() {
    report(session_->save_snapshot());
}

void ConfiguratorWindow::install_ic4_driver() {
    const Notice notice = session_->install_ic4_driver();
    if (!session_->preview_exists()) show_idle_image();
    report(notice);
}

void ConfiguratorWindow::list_ic4_devices() {
    session_->set_status("Enumerando cámaras IC4…");
    refresh_texts();
    // The thread outlives the window when it is closed meanwhile: it then
    // finds no receiver and touches nothing of Qt.
    std::thread([mailbox = listing_mailbox_] {
        platform::set_current_thread_name("IC4Enumeration");
        std::string text = ic4_device_listing();
        std::lock_guard lock(mailbox->mutex);
        if (mailbox->window == nullptr) return;
        ConfiguratorWindow* window = mailbox->window;
        QMetaObject::invokeMethod(
            window, [window, text = std::move(text)] { window->ic4_listed(text); },
            Qt::QueuedConnection);
    }).detach();
}

void ConfiguratorWindow::ic4_listed(const std::string& text) {
    if (session_->closing()) return;
    notice_(Notice{Notice::Kind::Information, "Dispositivos IC4", text});
    session_->set_status("Enumeración IC4 terminada.");
    refresh_texts();
}

void ConfiguratorWindow::poll() {
    if (session_->closing()) return;
    const bool had_worker = session_->preview_exists();
    PollUpdate update = session_->poll();
    if (!had_worker) return;
    if (!update.display_frame.empty()) {
        const PreviewImage rgb = session_->display_image(
            update.display_frame, std::max(2, image_->width()), std::max(2, image_->height()));
        const QImage image(rgb.data, rgb.width, rgb.height, static_cast<qsizetype>(rgb.stride),
                           QImage::Format_RGB888);
        image_->setText(QString());
        image_->setPixmap(QPixmap::fromImage(image.copy()));
        showing_image_ = true;
    }
    if (update.rows) {
        results_->setRowCount(0);
        for (const ResultRow& row : *update.rows) {
            const int r = results_->rowCount();
            results_->insertRow(r);
            for (size_t c = 0; c < row.size(); ++c) {
                auto* item = new QTableWidgetItem(q(row[c]));
                item->setTextAlignment(Qt::AlignCenter);
                results_->setItem(r, static_cast<int>(c), item);
            }
        }
    }
    if (update.source_info) source_info_->setPlainText(q(*update.source_info));
    refresh_texts();
    if (update.camera_error) notice_(*update.camera_error);
}

void ConfiguratorWindow::browse(const std::string& field_id) {
    auto* edit = qobject_cast<QLineEdit*>(field_widget(field_id));
    const PathDialogRequest request = path_dialog_request(
        FIELD_BY_ID.at(field_id), edit->text().toStdString(), session_->program_dir());
    // The text changes (and counts as a change) only when a path was chosen.
    if (const auto chosen = path_dialog_(request)) edit->setText(QDir::toNativeSeparators(*chosen));
}

void ConfiguratorWindow::closeEvent(QCloseEvent* event) {
    if (session_->closing()) {
        event->accept();
        return;
    }
    if (session_->has_unsaved_changes()) {
        const Answer answer =
            question_(QStringLiteral("Cambios sin guardar"),
                      QStringLiteral("¿Desea guardar los cambios antes de cerrar?"), true);
        if (answer == Answer::Cancel || (answer == Answer::Yes && !save())) {
            event->ignore();
            return;
        }
    }
    live_timer_->stop();
    poll_timer_->stop();
    session_->begin_close();
    event->accept();
}

std::unique_ptr<ConfiguratorWindow> make_configurator_window(
    const std::filesystem::path& ini_path, SessionOptions options,
    const ConfiguratorWindow::NoticeHandler& report) {
    Notice failure;
    std::unique_ptr<ConfiguratorSession> session =
        open_session(ini_path, std::move(options), &failure);
    if (!session) {
        report(failure);
        return nullptr;
    }
    return std::make_unique<ConfiguratorWindow>(std::move(session));
}

int run_configurator_window(int argc, char** argv, const std::filesystem::path& ini_path) {
    QApplication app(argc, argv);
    make_logger();
    const auto window = make_configurator_window(ini_path, {}, [](const Notice& notice) {
        // Also on the error stream, for whoever started the program from a console.
        std::fprintf(stderr, "[ERROR] %s: %s\n", notice.title.c_str(), notice.text.c_str());
        std::fflush(stderr);
        default_notice(nullptr, notice);
    });
    if (!window) return 1;
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // For start-up measurements: report the moment the window has first been
    // painted (monotonic clock, nanoseconds) and end at once.
    if (qEnvironmentVariableIsSet("CAMARALUMOCONFIG_REPORT_SHOWN"))
        report_first_paint(window.get(), [&window] {
            window->session().begin_close();
            window->close();
        });
    window->show();
    app.exec();
    return 0;
}

}  // namespace camaralumo
