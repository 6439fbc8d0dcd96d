#pragma once
// The configurator's window: widgets bound to a ConfiguratorSession, which
// does the work. Dialogs go through replaceable handlers so that tests can
// answer them.
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "configurator/configurator_session.h"
#include "configurator/path_dialogs.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;

namespace camaralumo {

class ConfiguratorWindow : public QWidget {
    Q_OBJECT

  public:
    enum class Answer { Yes, No, Cancel };
    using NoticeHandler = std::function<void(const Notice&)>;
    // A yes/no question, or yes/no/cancel when `with_cancel`.
    using QuestionHandler =
        std::function<Answer(const QString& title, const QString& text, bool with_cancel)>;
    // A file or folder dialog; the chosen path, or nullopt when it was cancelled.
    using PathDialogHandler = std::function<std::optional<QString>(const PathDialogRequest&)>;

    explicit ConfiguratorWindow(std::unique_ptr<ConfiguratorSession> session,
                                QWidget* parent = nullptr);
    ~ConfiguratorWindow() override;

    void set_notice_handler(NoticeHandler handler) { notice_ = std::move(handler); }
    void set_question_handler(QuestionHandler handler) { question_ = std::move(handler); }
    void set_path_dialog_handler(PathDialogHandler handler) { path_dialog_ = std::move(handler); }

    ConfiguratorSession& session() { return *session_; }
    // The input widget of a field (QLineEdit, QCheckBox or QComboBox). These
    // three build the field's tab when it is not built yet.
    QWidget* field_widget(const std::string& field_id);
    QLabel* colour_swatch(const std::string& field_id);
    // The "…" button of a path field.
    QToolButton* browse_button(const std::string& field_id);
    QTabWidget* settings_tabs() const { return settings_tabs_; }
    QTableWidget* results_table() const { return results_; }
    QPlainTextEdit* source_info() const { return source_info_; }
    QLabel* image_area() const { return image_; }
    QLabel* badge() const { return badge_; }
    QLabel* status_line() const { return status_; }
    QLabel* pending_line() const { return pending_; }
    // Live applies sent by the change timer so far.
    int timed_live_applies() const { return timed_live_applies_; }

    // The operations behind the buttons.
    void validate();
    void apply_live();
    void start_preview();
    void stop_preview();
    bool save();
    void reload();
    void save_snapshot();
    void install_ic4_driver();
    void list_ic4_devices();
    void poll();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* build_header();
    QWidget* build_preview_panel();
    QWidget* build_settings_panel();
    QWidget* build_footer();
    // The settings tab at `index`, once: its fields, their values and problems.
    void build_tab_content(int index);
    void build_tab_of(const std::string& field_id);
    // Builds the first tab not built yet on the next turn of the event loop,
    // then the next one, and so on.
    void build_next_tab_later();
    // The input spans `input_columns` of the grid's columns.
    void add_field(QGridLayout* grid, int row, int column, const FieldSpec& spec,
                   int input_columns);
    void field_changed(const std::string& field_id, RawValue value);
    void show_field_value(const std::string& field_id);
    void mark_problems();
    void refresh_texts();
    void show_idle_image();
    void report(const std::optional<Notice>& notice);
    void browse(const std::string& field_id);
    // The IC4 listing's result, on the window's thread.
    void ic4_listed(const std::string& text);

    std::unique_ptr<ConfiguratorSession> session_;
    NoticeHandler notice_;
    QuestionHandler question_;
    PathDialogHandler path_dialog_;
    std::map<std::string, QWidget*> inputs_;
    std::map<std::string, QLabel*> swatches_;
    std::map<std::string, QToolButton*> browse_buttons_;
    std::map<std::string, int> tab_of_field_;
    std::vector<bool> tab_built_;
    QTabWidget* settings_tabs_ = nullptr;
    QTableWidget* results_ = nullptr;
    QPlainTextEdit* source_info_ = nullptr;
    QLabel* image_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* pending_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QCheckBox* continuous_ = nullptr;
    QTimer* poll_timer_ = nullptr;
    QTimer* live_timer_ = nullptr;
    bool showing_image_ = false;
    unsigned shown_stops_ = 0;  // the session's preview stops the image area has seen
    // Where an IC4 listing thread hands its text to the window, if it is still there.
    struct ListingMailbox {
        std::mutex mutex;
        ConfiguratorWindow* window = nullptr;
    };
    std::shared_ptr<ListingMailbox> listing_mailbox_ = std::make_shared<ListingMailbox>();
    int timed_live_applies_ = 0;
};

// The window over the file `ini_path`, or nullptr when the file cannot be
// read: then `report` gets the notice naming the file and the line, and no
// widget is built.
std::unique_ptr<ConfiguratorWindow> make_configurator_window(
    const std::filesystem::path& ini_path, SessionOptions options,
    const ConfiguratorWindow::NoticeHandler& report);

// Runs the window for `ini_path` until it closes: 0, or 1 when the file
// cannot be read (reported in a dialog naming the file and the line).
int run_configurator_window(int argc, char** argv, const std::filesystem::path& ini_path);

}  // namespace camaralumo
