// The configurator's window driven with QTest on Qt's offscreen platform:
// widgets built from the field model, the live-apply debounce, the badge of
// restart fields, quiet invalid values, close questions, save and reload
// through the real file (stored texts the form cannot show are kept), the
// preview against the simulated camera, a scripted camera and a camera held by
// another process (restart, live camera controls, the detection toggle,
// snapshots), wheel scrolling of the settings tabs, the IC4 listing against
// the substitute camera SDK.
#include "configurator/window/configurator_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <opencv2/videoio.hpp>
#include <random>

#include "camera/capture/capture_error.h"
#include "camera/capture/ic4_runtime.h"
#include "camera/core/app_paths.h"
#include "camera/core/ini_configuracion.h"
#include "camera/platform/environment.h"
#include "configurator/camera_preview_parts.h"
#include "configurator/window/configurator_theme.h"
#include "tests/capture/fake_source.h"
#include "tests/capture/sim_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/stand_in_opener.h"
#include "tests/support/temp_dir.h"

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace camaralumo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Answer = ConfiguratorWindow::Answer;

constexpr const char* kQuietLog = "[Logging]\nto_file = false\nlevel = ERROR\n";

std::string private_lease_name() {
    std::random_device random;
    return "Local\\CamaraLumoWindowTest_" + std::to_string(random()) + std::to_string(random());
}

class WindowTest : public ::testing::Test {
  protected:
    WindowTest() {
        options.program_dir = dir / "programa";
        options.lease_name = private_lease_name();
        options.preview = camera_preview_parts();
        options.apply_logging_settings = false;
        write_file(ini, kQuietLog);
    }
    // A camera whose reads wait: the preview exists but shows nothing.
    void use_waiting_camera() {
        options.preview =
            camera_preview_parts([](const RuntimeConfig&) -> std::unique_ptr<CaptureSource> {
                auto state = std::make_shared<testing::FakeState>();
                state->block = true;
                return std::make_unique<testing::FakeSource>(state);
            });
    }
    ConfiguratorWindow& open() {
        window = std::make_unique<ConfiguratorWindow>(
            std::make_unique<ConfiguratorSession>(ini, options));
        window->set_notice_handler([this](const Notice& n) { notices.push_back(n); });
        window->set_question_handler([this](const QString& title, const QString&, bool) {
            questions.push_back(title.toStdString());
            return answer;
        });
        window->show();
        return *window;
    }
    QLineEdit* edit(const std::string& id) {
        return qobject_cast<QLineEdit*>(window->field_widget(id));
    }
    QPushButton* button(const char* name) { return window->findChild<QPushButton*>(name); }
    static bool wait_for(const std::function<bool()>& condition, int ms = 5000) {
        return QTest::qWaitFor(condition, ms);
    }

    TempDir dir;
    std::filesystem::path ini = dir / "camera_config.ini";
    SessionOptions options;
    std::unique_ptr<ConfiguratorWindow> window;
    std::vector<Notice> notices;
    std::vector<std::string> questions;
    Answer answer = Answer::Cancel;
};

TEST_F(WindowTest, BuildsEveryFieldOnItsTabWithTheWidgetOfItsKind) {
    open();
    QTabWidget* tabs = window->settings_tabs();
    ASSERT_EQ(tabs->count(), static_cast<int>(TAB_ORDER.size()));
    for (int i = 0; i < tabs->count(); ++i)
        EXPECT_EQ(tabs->tabText(i).toStdString(), tab_label(TAB_ORDER[static_cast<size_t>(i)]));
    for (const FieldSpec& spec : FIELD_SPECS) {
        QWidget* input = window->field_widget(spec.field_id());
        ASSERT_NE(input, nullptr) << spec.field_id();
        switch (spec.kind) {
            case FieldKind::Bool: {
                auto* check = qobject_cast<QCheckBox*>(input);
                ASSERT_NE(check, nullptr) << spec.field_id();
                EXPECT_EQ(check->text().toStdString(), spec.label);
                break;
            }
            case FieldKind::Choice: {
                auto* combo = qobject_cast<QComboBox*>(input);
                ASSERT_NE(combo, nullptr) << spec.field_id();
                EXPECT_FALSE(combo->isEditable());
                std::vector<std::string> items;
                for (int i = 0; i < combo->count(); ++i)
                    items.push_back(combo->itemText(i).toStdString());
                EXPECT_EQ(items, spec.choices);
                break;
            }
            default: {
                auto* line = qobject_cast<QLineEdit*>(input);
                ASSERT_NE(line, nullptr) << spec.field_id();
                EXPECT_EQ(line->echoMode() == QLineEdit::Password, spec.kind == FieldKind::Secret)
                    << spec.field_id();
                const bool has_dots = line->parentWidget()->findChild<QToolButton*>(
                                          QString(), Qt::FindDirectChildrenOnly) != nullptr;
                EXPECT_EQ(has_dots, spec.kind == FieldKind::Path) << spec.field_id();
                EXPECT_EQ(window->colour_swatch(spec.field_id()) != nullptr,
                          spec.kind == FieldKind::Color)
                    << spec.field_id();
            }
        }
    }
    EXPECT_EQ(edit("Captura_Marcas.dp")->text(), "1.2");
    EXPECT_EQ(qobject_cast<QComboBox*>(window->field_widget("Logging.level"))->currentText(),
              "ERROR");  // as the file says
    EXPECT_EQ(window->windowTitle(), "Arvent · Configuración de Cámara Lumo");
    EXPECT_EQ(window->pending_line()->text(), "Sin cambios pendientes");
    EXPECT_EQ(window->badge()->text(), "Vista previa detenida");
    EXPECT_TRUE(window->image_area()->text().startsWith("Vista previa detenida"));
}

TEST_F(WindowTest, ColourSwatchFollowsTheText) {
    open();
    QLineEdit* cross = edit("overlay.cross_color");
    QLabel* swatch = window->colour_swatch("overlay.cross_color");
    const std::vector<std::pair<QString, QString>> cases = {{"0,0,255", "#ff0000"},
                                                            {"255, 0, 0", "#0000ff"},
                                                            {"300,-4,16", "#1000ff"},
                                                            {"1,2", "#000000"},
                                                            {"a,b,c", "#000000"}};
    for (const auto& [text, colour] : cases) {
        cross->setText(text);
        EXPECT_TRUE(swatch->styleSheet().contains(colour)) << text.toStdString();
    }
}

TEST_F(WindowTest, KeyStrokesInALiveFieldSendOneUpdateAfterTheLast) {
    use_waiting_camera();
    open();
    button("startButton")->click();
    ASSERT_TRUE(window->session().preview_exists());
    QLineEdit* param2 = edit("Captura_Marcas.param2");
    param2->selectAll();
    QTest::keyClicks(param2, "4512", Qt::NoModifier, 60);  // 60 ms between strokes
    EXPECT_EQ(window->timed_live_applies(), 0);
    EXPECT_TRUE(wait_for([&] { return window->timed_live_applies() == 1; }, 1000));
    QTest::qWait(300);
    EXPECT_EQ(window->timed_live_applies(), 1);
    EXPECT_EQ(window->badge()->text(), "Parámetros en vivo aplicados");
    EXPECT_EQ(window->pending_line()->text(), "Hay cambios sin guardar");
}

TEST_F(WindowTest, ARestartFieldOnlyChangesTheBadge) {
    use_waiting_camera();
    open();
    button("startButton")->click();
    edit("Configuracion_Camara.ancho")->setText("1280");
    QTest::qWait(300);
    EXPECT_EQ(window->timed_live_applies(), 0);
    EXPECT_EQ(window->badge()->text(), "Reinicia la vista para aplicar la fuente");
    EXPECT_EQ(button("startButton")->text(), "Reiniciar vista previa");
}

TEST_F(WindowTest, AnInvalidLiveValueShowsNoDialog) {
    use_waiting_camera();
    open();
    button("startButton")->click();
    edit("Captura_Marcas.param2")->setText("abc");
    EXPECT_TRUE(wait_for([&] { return window->timed_live_applies() == 1; }));
    EXPECT_TRUE(notices.empty());
    EXPECT_NE(window->badge()->text(), "Parámetros en vivo aplicados");
    button("applyButton")->click();  // asked for, the same value is reported
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Sensibilidad Hough: número entero no válido");
}

TEST_F(WindowTest, CloseWithCancelKeepsEverythingAndYesWithAnInvalidFormKeepsTheWindow) {
    open();
    edit("Captura_Marcas.param2")->setText("abc");
    answer = Answer::Cancel;
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(questions, std::vector<std::string>{"Cambios sin guardar"});
    EXPECT_EQ(edit("Captura_Marcas.param2")->text(), "abc");
    EXPECT_FALSE(window->session().closing());
    EXPECT_TRUE(notices.empty());

    answer = Answer::Yes;
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Configuración no válida");

    answer = Answer::No;
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(window->session().closing());
    EXPECT_EQ(read_file(ini).find("param2 = abc"), std::string::npos) << "nothing was saved";
}

TEST_F(WindowTest, SaveAndReloadThroughTheFile) {
    open();
    edit("Captura_Marcas.param2")->setText("44");
    button("saveButton")->click();
    EXPECT_TRUE(notices.empty());
    EXPECT_NE(read_file(ini).find("param2 = 44\n"), std::string::npos);
    EXPECT_EQ(window->pending_line()->text(), "Sin cambios pendientes");
    edit("Captura_Marcas.param2")->setText("45");
    button("saveButton")->click();
    EXPECT_NE(read_file(dir / "camera_config.ini.bak").find("param2 = 44\n"), std::string::npos);

    // Changed outside; reload asks first while there are unsaved changes.
    std::string text = read_file(ini);
    text.replace(text.find("param2 = 45"), 11, "param2 = 77");
    write_file(ini, text);
    edit("Captura_Marcas.dp")->setText("2");
    answer = Answer::No;
    button("reloadButton")->click();
    EXPECT_EQ(questions, std::vector<std::string>{"Descartar cambios"});
    EXPECT_EQ(edit("Captura_Marcas.param2")->text(), "45");
    answer = Answer::Yes;
    button("reloadButton")->click();
    EXPECT_EQ(edit("Captura_Marcas.param2")->text(), "77");
    EXPECT_EQ(edit("Captura_Marcas.dp")->text(), "1.2");
    EXPECT_EQ(window->pending_line()->text(), "Sin cambios pendientes");
    EXPECT_EQ(window->status_line()->text(), "Configuración recargada desde el archivo INI.");
}

TEST_F(WindowTest, PreviewShowsTheSceneMarkWithPixelsInTheMillimetreColumnsAtScaleZero) {
    sim::SimCamera camera(testing::small_sim_options(30));
    write_file(ini, std::string(kQuietLog) +
                        "[Configuracion_Camara]\nbackend = leuze_tcp\nfallback_backends = \n"
                        "[Leuze_LCAM]\nip = 127.0.0.1\ntcp_port = " +
                        std::to_string(camera.tcp_port()) + "\n");
    open();
    edit("Captura_Marcas.relacion_pixeles_mm")->setText("0");
    button("startButton")->click();
    QTableWidget* table = window->results_table();
    ASSERT_TRUE(wait_for([&] { return table->rowCount() == 1; }))
        << window->status_line()->text().toStdString();
    for (int c = 4; c < 6; ++c)
        EXPECT_EQ(table->item(0, c + 2)->text(), table->item(0, c)->text() + ".000");
    EXPECT_FALSE(window->image_area()->pixmap().isNull());
    EXPECT_TRUE(window->badge()->text().startsWith("Vista activa · "));
    EXPECT_TRUE(window->source_info()->toPlainText().contains("backend: leuze_tcp"));

    button("snapshotButton")->click();
    EXPECT_TRUE(window->status_line()->text().startsWith("Captura guardada: "));
    button("stopButton")->click();
    EXPECT_FALSE(window->session().preview_exists());
    EXPECT_TRUE(window->image_area()->text().contains("seguir editando"));
}

// Without a usable preview module the preview says why, each time it is
// started, and the window goes on editing and saving.
TEST_F(WindowTest, PreviewModuleMissingOrBrokenLeavesEditingAndSaving) {
    struct Case {
        const char* name;
        std::filesystem::path module;
        const char* reason;
    };
    const std::filesystem::path not_a_library = dir / "libcamaralumoconfig_preview.so";
    write_file(not_a_library, "no soy una biblioteca\n");
    const Case cases[] = {
        {"missing", dir / "ninguno" / "libcamaralumoconfig_preview.so",
         "no se pudo cargar el módulo de la vista previa "},
        {"not a library", not_a_library, "no se pudo cargar el módulo de la vista previa "},
        // The camera view's module: another module's identity, never called.
        {"another module", FAKE_VIEW_MODULE, "es de otra compilación (módulo: camaralumo_view "},
    };
    options.preview = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        options.preview_module = c.module;
        open();
        edit("Captura_Marcas.param2")->setText("52");
        for (int attempt = 0; attempt < 2; ++attempt) {
            button("startButton")->click();
            ASSERT_EQ(notices.size(), static_cast<size_t>(attempt + 1));
            EXPECT_EQ(notices.back().title, "Vista previa no disponible");
            EXPECT_NE(notices.back().text.find(c.reason), std::string::npos) << notices.back().text;
            EXPECT_NE(notices.back().text.find(c.module.filename().string()), std::string::npos);
        }
        EXPECT_FALSE(window->session().preview_exists());
        EXPECT_TRUE(window->status_line()->text().startsWith("Vista previa no disponible: "))
            << window->status_line()->text().toStdString();
        EXPECT_EQ(window->badge()->text(), "Vista previa detenida");
        EXPECT_EQ(edit("Captura_Marcas.param2")->text(), "52") << "the form is kept";
        EXPECT_TRUE(window->save());
        EXPECT_NE(read_file(ini).find("param2 = 52\n"), std::string::npos);
        button("snapshotButton")->click();
        EXPECT_EQ(notices.back().title, "Sin imagen");
        window.reset();
        write_file(ini, kQuietLog);
    }
}

TEST_F(WindowTest, CameraHeldByAnotherProcessIsReportedOnce) {
    testing::ChildProcess holder({LEASE_HOLDER_PATH, options.lease_name, "hold"});
    ASSERT_EQ(holder.read_line().value_or("(nothing)"), "held");
    open();
    button("startButton")->click();
    QTest::qWait(1500);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Error de cámara");
    EXPECT_EQ(notices[0].text, PREVIEW_CAMERA_BUSY_TEXT);
    EXPECT_EQ(window->badge()->text(), "Cámara no disponible");
    holder.close_input();
}

TEST_F(WindowTest, WheelScrollsTheSettingsTabByWholeSteps) {
    open();
    window->resize(1120, 700);
    window->settings_tabs()->setCurrentIndex(0);
    auto* area = qobject_cast<QScrollArea*>(window->settings_tabs()->currentWidget());
    ASSERT_NE(area, nullptr);
    QTest::qWait(50);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 2 * bar->singleStep()) << "the tab must be taller than its view";
    auto wheel = [&](QWidget* target, int delta) {
        const QPointF at(10, 10);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    wheel(area->viewport(), -120);  // towards the user: down one step
    EXPECT_EQ(bar->value(), bar->singleStep());
    wheel(area->viewport(), -60);  // less than a full step: nothing
    EXPECT_EQ(bar->value(), bar->singleStep());
    wheel(area->viewport(), -360);
    EXPECT_EQ(bar->value(), 4 * bar->singleStep());
    wheel(area->viewport(), 240);  // away from the user: up
    EXPECT_EQ(bar->value(), 2 * bar->singleStep());
    wheel(window->image_area(), -120);
    EXPECT_EQ(bar->value(), 2 * bar->singleStep()) << "the preview does not scroll the tab";
}

TEST_F(WindowTest, EachBrowseButtonAsksItsDialogAndOnlyAChosenPathChangesTheField) {
    write_file(ini, "[Logging]\nto_file = false\nlevel = ERROR\nfile = registro/monitor.log\n");
    open();
    answer = Answer::Yes;  // reload discards what each round chose
    std::vector<PathDialogRequest> asked;
    std::optional<QString> choice;
    window->set_path_dialog_handler([&](const PathDialogRequest& request) {
        asked.push_back(request);
        return choice;
    });
    for (const FieldSpec& spec : FIELD_SPECS) {
        if (spec.kind != FieldKind::Path) continue;
        const std::string id = spec.field_id();
        QToolButton* dots = window->browse_button(id);
        ASSERT_NE(dots, nullptr) << id;
        const QString before = edit(id)->text();

        asked.clear();
        choice = std::nullopt;  // cancelled
        dots->click();
        ASSERT_EQ(asked.size(), 1u) << id;
        EXPECT_EQ(asked[0], path_dialog_request(spec, before.toStdString(), options.program_dir))
            << id;
        EXPECT_EQ(edit(id)->text(), before) << id;
        EXPECT_FALSE(window->session().has_unsaved_changes()) << id;

        choice = QString::fromStdString(path_to_utf8(dir / ("elegido " + spec.option)));
        dots->click();
        EXPECT_EQ(edit(id)->text(), *choice) << id;
        EXPECT_EQ(std::get<std::string>(window->session().value(id)), choice->toStdString()) << id;
        EXPECT_EQ(window->pending_line()->text(), "Hay cambios sin guardar") << id;
        // The next dialog starts from the path just chosen.
        asked.clear();
        dots->click();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], path_dialog_request(spec, choice->toStdString(), options.program_dir))
            << id;
        window->reload();  // back to the file, without changes
    }
    // The relative log file starts its dialog in the program folder, not the working one.
    window->set_path_dialog_handler([&](const PathDialogRequest& request) {
        asked = {request};
        return std::nullopt;
    });
    window->browse_button("Logging.file")->click();
    EXPECT_EQ(asked.at(0).start, options.program_dir / "registro" / "monitor.log");
}

// What Qt's own file dialog showed.
struct DialogSeen {
    QString title;
    QString directory;
    QStringList filters;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode accept_mode = QFileDialog::AcceptOpen;
    bool dirs_only = false;
};

// Notes what the next file dialog shows, then cancels it. Gives up waiting
// for one after about ten seconds.
void cancel_next_file_dialog(DialogSeen* seen, int attempt = 0) {
    QTimer::singleShot(20, [seen, attempt] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {  // not up yet
            if (attempt < 500) cancel_next_file_dialog(seen, attempt + 1);
            return;
        }
        seen->title = dialog->windowTitle();
        seen->directory = dialog->directory().absolutePath();
        seen->filters = dialog->nameFilters();
        seen->mode = dialog->fileMode();
        seen->accept_mode = dialog->acceptMode();
        seen->dirs_only = dialog->testOption(QFileDialog::ShowDirsOnly);
        dialog->reject();
    });
}

TEST_F(WindowTest, TheBrowseButtonsOpenQtsFileDialogsAsAsked) {
    const auto cnc_folder = dir / "edingcnc" / "config";
    std::filesystem::create_directories(cnc_folder);
    write_file(cnc_folder / "cnc.ini", "[x]\n");
    write_file(ini, "[Logging]\nto_file = false\nlevel = ERROR\n[CNC_Server]\nini = " +
                        (cnc_folder / "cnc.ini").string() + "\n");
    open();  // the window's own dialogs, not a test's handler

    // Cancelled: what a chosen path writes is the subject of the handler test above.
    DialogSeen seen;
    cancel_next_file_dialog(&seen);
    window->browse_button("CNC_Server.ini")->click();
    EXPECT_EQ(seen.title, "Seleccionar cnc.ini");
    EXPECT_EQ(seen.directory.toStdString(), cnc_folder.string());
    EXPECT_EQ(seen.filters, QStringList({"Configuración INI (*.ini)", "Todos (*.*)"}));
    EXPECT_EQ(seen.mode, QFileDialog::ExistingFile);
    EXPECT_EQ(edit("CNC_Server.ini")->text().toStdString(), (cnc_folder / "cnc.ini").string());

    const auto jobs = dir / "cortes";
    std::filesystem::create_directories(jobs);
    edit("Lectura_QR.directorio_trabajos")->setText(QString::fromStdString(jobs.string()));
    seen = {};
    cancel_next_file_dialog(&seen);
    window->browse_button("Lectura_QR.directorio_trabajos")->click();
    EXPECT_EQ(seen.title, "Seleccionar carpeta de archivos de corte");
    EXPECT_EQ(seen.directory.toStdString(), jobs.string());
    EXPECT_EQ(seen.mode, QFileDialog::Directory);
    EXPECT_TRUE(seen.dirs_only);
    EXPECT_EQ(edit("Lectura_QR.directorio_trabajos")->text().toStdString(), jobs.string());

    std::filesystem::create_directories(options.program_dir);
    seen = {};
    cancel_next_file_dialog(&seen);
    window->browse_button("Grabacion_Video.out")->click();
    EXPECT_EQ(seen.title.toStdString(), FIELD_BY_ID.at("Grabacion_Video.out").label);
    EXPECT_EQ(seen.accept_mode, QFileDialog::AcceptSave);
    EXPECT_EQ(seen.directory.toStdString(), options.program_dir.string());
    EXPECT_EQ(edit("Grabacion_Video.out")->text(), "");
}

TEST_F(WindowTest, TheInstallerButtonStopsThePreviewAndShowsWhatTheOpenerAnswered) {
    // A camera without frames: its reads fail at once, so the preview can stop.
    options.preview =
        camera_preview_parts([](const RuntimeConfig&) -> std::unique_ptr<CaptureSource> {
            return std::make_unique<testing::FakeSource>(std::make_shared<testing::FakeState>());
        });
    const auto installer =
        options.program_dir / "Drivers" / "ic4-gentl-driver-gigevision_1.6.0.1250_Win_all.msi";
    std::filesystem::create_directories(installer.parent_path());
    write_file(installer, "msi");
    open();
    button("startButton")->click();
    ASSERT_TRUE(window->session().preview_exists());
    {
        testing::StandInOpener opener(0);
        button("ic4InstallButton")->click();
        EXPECT_EQ(opener.record().value_or("(not run)"), installer.string() + "\n");
    }
    EXPECT_FALSE(window->session().preview_exists());
    EXPECT_TRUE(window->image_area()->text().contains("seguir editando"));
    EXPECT_EQ(window->badge()->text(), "Vista previa detenida");
    EXPECT_EQ(button("startButton")->text(), "Iniciar vista previa");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, Notice::Kind::Information);
    EXPECT_EQ(notices[0].title, "Instalador IC4 iniciado");

    notices.clear();
    {
        testing::StandInOpener opener(4);
        button("ic4InstallButton")->click();
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, Notice::Kind::Error);
    EXPECT_EQ(notices[0].title, "No se pudo iniciar el instalador IC4");

    notices.clear();
    std::filesystem::remove(installer);
    {
        testing::StandInOpener opener(0);
        button("ic4InstallButton")->click();
        EXPECT_EQ(opener.record(), std::nullopt);
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Instalador IC4 no encontrado");
}

TEST_F(WindowTest, AFileThatCannotBeParsedAtStartIsReportedAndBuildsNoWindow) {
    const std::string broken = std::string(kQuietLog) + "[Captura_Marcas]\nsin signo igual\n";
    write_file(ini, broken);
    const int windows_before = QApplication::topLevelWidgets().size();
    std::vector<Notice> reported;
    const auto built =
        make_configurator_window(ini, options, [&](const Notice& n) { reported.push_back(n); });
    EXPECT_EQ(built, nullptr);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].title, "Configuración no válida");
    EXPECT_NE(reported[0].text.find(path_to_utf8(ini)), std::string::npos) << reported[0].text;
    EXPECT_NE(reported[0].text.find("línea 5"), std::string::npos) << reported[0].text;
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows_before) << "no widget was built";
    EXPECT_EQ(read_file(ini), broken);
    EXPECT_EQ(testing::list_dir(dir.path()), "camera_config.ini");

    write_file(ini, kQuietLog);
    reported.clear();
    EXPECT_NE(
        make_configurator_window(ini, options, [&](const Notice& n) { reported.push_back(n); }),
        nullptr);
    EXPECT_TRUE(reported.empty());
}

// ---- stored texts the form cannot show ------------------------------------------

// A complete file as the program writes it, with `replacements` (whole lines).
std::string canonical_file(const std::filesystem::path& ini,
                           const std::vector<std::pair<std::string, std::string>>& replacements) {
    std::filesystem::remove(ini);
    load_camera_cfg(ini);
    std::string text = read_file(ini);
    for (const auto& [from, to] : replacements) {
        const size_t at = text.find("\n" + from + "\n");
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at + 1, from.size(), to);
    }
    write_file(ini, text);
    return text;
}

TEST_F(WindowTest, SavingKeepsTheTextOfEveryOptionTheUserDidNotEdit) {
    // Texts that do not fit their field, and texts that fit but are not in the
    // form's own spelling.
    const std::string before =
        canonical_file(ini, {{"to_file = true", "to_file = false"},
                             {"level = WARNING", "level = ERROR"},
                             {"edge_enabled = 1", "edge_enabled = 2"},
                             {"fixed_size = false", "fixed_size = quizá"},
                             {"backend = auto", "backend = usb"},
                             {"tcp_port = 5001", "tcp_port = abc"},
                             {"fps = 30", "fps = 30"},
                             {"ancho = 720", "ancho = 720.0"},
                             {"inner_shrink_px = 2", "inner_shrink_px = 2,0"}});
    open();
    auto* fixed = qobject_cast<QCheckBox*>(window->field_widget("Ventana_Camara.fixed_size"));
    EXPECT_EQ(fixed->checkState(), Qt::PartiallyChecked);
    EXPECT_TRUE(fixed->property("problem").toBool());
    EXPECT_EQ(fixed->toolTip(), "Tamaño fijo: valor lógico no válido: 'quizá'");
    auto* backend = qobject_cast<QComboBox*>(window->field_widget("Configuracion_Camara.backend"));
    EXPECT_EQ(backend->currentIndex(), -1);
    EXPECT_EQ(backend->placeholderText(), "usb");
    EXPECT_EQ(edit("Leuze_LCAM.tcp_port")->text(), "abc");
    EXPECT_TRUE(edit("Leuze_LCAM.tcp_port")->property("problem").toBool());

    edit("Captura_Marcas.param2")->setText("44");
    button("validateButton")->click();
    EXPECT_TRUE(notices.empty()) << notices.front().text;
    const QString validated = window->status_line()->text();
    EXPECT_TRUE(validated.startsWith("Configuración validada correctamente."))
        << validated.toStdString();
    for (const char* named :
         {"Exigir contorno: valor lógico no válido: '2'",
          "Tamaño fijo: valor lógico no válido: 'quizá'",
          "Fuente de vídeo: selecciona un valor válido", "Puerto TCP: número entero no válido"})
        EXPECT_TRUE(validated.contains(named)) << named;

    ASSERT_TRUE(window->save()) << (notices.empty() ? "" : notices.front().text);
    std::string expected = before;
    expected.replace(expected.find("\nparam2 = 30\n"), 13, "\nparam2 = 44\n");
    EXPECT_EQ(read_file(ini), expected);
    EXPECT_EQ(read_file(dir / "camera_config.ini.bak"), before);

    // An edit replaces the stored text, and only that one.
    fixed->click();
    EXPECT_EQ(fixed->checkState(), Qt::Checked);
    EXPECT_FALSE(fixed->property("problem").toBool());
    ASSERT_TRUE(window->save());
    expected.replace(expected.find("fixed_size = quizá"), 19, "fixed_size = true");
    EXPECT_EQ(read_file(ini), expected);
    fixed->click();
    EXPECT_EQ(fixed->checkState(), Qt::Unchecked) << "two states from now on";

    // Put right in the file, the port loses its mark at the next reload.
    answer = Answer::Yes;
    std::string text = read_file(ini);
    text.replace(text.find("tcp_port = abc"), 14, "tcp_port = 5002");
    write_file(ini, text);
    button("reloadButton")->click();
    EXPECT_EQ(edit("Leuze_LCAM.tcp_port")->text(), "5002");
    EXPECT_FALSE(edit("Leuze_LCAM.tcp_port")->property("problem").toBool());
    EXPECT_EQ(edit("Leuze_LCAM.tcp_port")->toolTip(), "");
    EXPECT_EQ(backend->placeholderText(), "usb") << "still as stored";
}

TEST_F(WindowTest, ASaveOverAFileThatNoLongerParsesWritesNothing) {
    open();
    edit("Captura_Marcas.param2")->setText("44");
    ASSERT_TRUE(window->save());
    const std::string saved = read_file(ini);
    const std::string backup = read_file(dir / "camera_config.ini.bak");
    const std::string broken = saved + "esto no es una opción\n";
    write_file(ini, broken);  // changed outside meanwhile
    edit("Captura_Marcas.param2")->setText("45");
    EXPECT_FALSE(window->save());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "No se pudo guardar");
    EXPECT_NE(notices[0].text.find("línea"), std::string::npos) << notices[0].text;
    EXPECT_EQ(read_file(ini), broken);
    EXPECT_EQ(read_file(dir / "camera_config.ini.bak"), backup) << "the good copy stays";
    EXPECT_EQ(window->pending_line()->text(), "Hay cambios sin guardar");
    EXPECT_EQ(testing::list_dir(dir.path()), "camera_config.ini camera_config.ini.bak");
}

// ---- the wheel over the fields ---------------------------------------------------

// A wheel turn over `target` as Qt delivers one from the mouse: to the widget
// under the pointer, then to each parent in turn while nobody accepted it
// (Qt hands a wheel event that a test sends only to its receiver).
void send_wheel(QWidget* target, int delta) {
    const QPointF global = target->mapToGlobal(QPointF(5, 5));
    for (QWidget* w = target; w != nullptr; w = w->parentWidget()) {
        QWheelEvent event(w->mapFromGlobal(global), global, QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        event.setAccepted(true);  // as Qt does before each delivery
        QApplication::sendEvent(w, &event);
        if (event.isAccepted() || w->isWindow()) return;
    }
}

TEST_F(WindowTest, TheWheelOverAnyFieldScrollsTheTabAndChangesNoValue) {
    open();
    window->resize(1120, 700);
    window->settings_tabs()->setCurrentIndex(0);  // Cámara, the tallest
    auto* area = qobject_cast<QScrollArea*>(window->settings_tabs()->currentWidget());
    QTest::qWait(50);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 4 * bar->singleStep()) << "the tab must be taller than its view";
    // A drop-down, a number, a check box, a text.
    const std::vector<std::string> fields = {
        "Configuracion_Camara.backend", "Configuracion_Camara.ancho",
        "Configuracion_Camara.registration_swap_axes", "Leuze_LCAM.http_path"};
    int steps = 0;
    for (const std::string& id : fields) {
        SCOPED_TRACE(id);
        const RawValue before = window->session().value(id);
        send_wheel(window->field_widget(id), -120);  // towards the user: down
        ++steps;
        EXPECT_EQ(bar->value(), steps * bar->singleStep());
        send_wheel(window->field_widget(id), 120);
        send_wheel(window->field_widget(id), -120);
        EXPECT_EQ(bar->value(), steps * bar->singleStep());
        EXPECT_EQ(window->session().value(id), before);
    }
    EXPECT_FALSE(window->session().has_unsaved_changes());
}

// ---- the preview's restart, camera controls and detection toggle --------------

// A scripted camera per start: what each opening gives, in turn.
struct ScriptedCameras {
    std::vector<std::shared_ptr<testing::FakeState>> sources;  // nullptr: the opening fails
    int opened = 0;

    PreviewSourceOpener opener() {
        return [this](const RuntimeConfig&) -> std::unique_ptr<CaptureSource> {
            const size_t n = static_cast<size_t>(opened++);
            if (n >= sources.size() || !sources[n]) throw CaptureError("no hay cámara en 10.9.9.9");
            return std::make_unique<testing::FakeSource>(sources[n]);
        };
    }
};

std::shared_ptr<testing::FakeState> camera_with_frames(int count, int value) {
    auto state = std::make_shared<testing::FakeState>();
    for (int i = 0; i < count; ++i) state->push(testing::solid_frame(64, 48, value));
    return state;
}

TEST_F(WindowTest, RestartingClearsThePictureAndAFailedRestartShowsNoOldOne) {
    ScriptedCameras cameras;
    cameras.sources = {camera_with_frames(3, 40), camera_with_frames(3, 200), nullptr};
    options.preview = camera_preview_parts(cameras.opener());
    open();
    QLabel* image = window->image_area();
    auto picture_shown = [&] { return !image->pixmap().isNull(); };
    button("startButton")->click();
    ASSERT_TRUE(wait_for(picture_shown));
    EXPECT_EQ(button("startButton")->text(), "Reiniciar vista previa");

    button("startButton")->click();  // a restart that works
    EXPECT_TRUE(image->pixmap().isNull()) << "the old picture goes at once";
    EXPECT_TRUE(image->text().contains("seguir editando"));
    ASSERT_TRUE(wait_for(picture_shown));
    EXPECT_EQ(cameras.opened, 2);
    // Off the guides (the cross at the centre): the new camera's grey.
    const QRect shown = image->pixmap().rect();
    const QPoint beside = shown.center() + QPoint(shown.width() / 5, shown.height() / 5);
    EXPECT_EQ(image->pixmap().toImage().pixelColor(beside), QColor(200, 200, 200));

    button("startButton")->click();  // a restart whose camera is not there
    EXPECT_TRUE(image->pixmap().isNull());
    ASSERT_TRUE(wait_for([&] { return !notices.empty(); }));
    EXPECT_EQ(notices[0].title, "Error de cámara");
    EXPECT_NE(notices[0].text.find("10.9.9.9"), std::string::npos) << notices[0].text;
    QTest::qWait(200);
    EXPECT_TRUE(image->pixmap().isNull()) << "no picture of an earlier camera";
    EXPECT_EQ(window->badge()->text(), "Cámara no disponible");
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(WindowTest, ApplyLiveSendsTheCameraControlsThatAreSetAndNoneThatIsEmpty) {
    const auto camera = camera_with_frames(2, 90);
    // -1 marks a control that was never written.
    camera->accepted_sets = {{cv::CAP_PROP_EXPOSURE, -1.0}, {cv::CAP_PROP_GAIN, -1.0}};
    ScriptedCameras cameras;
    cameras.sources = {camera};
    options.preview = camera_preview_parts(cameras.opener());
    open();
    button("startButton")->click();
    ASSERT_TRUE(wait_for([&] { return !window->image_area()->pixmap().isNull(); }));
    struct Case {
        const char* exposure;
        const char* gain;
        double exposure_after;
        double gain_after;
    };
    const Case cases[] = {
        {"12,5", "", 12.5, -1.0},  // the gain untouched
        {"", "3", 12.5, 3.0},      // now the exposure
        {"", "", 12.5, 3.0},       // neither
        {"7", "0", 7.0, 0.0},
    };
    auto controls = [&] {
        std::lock_guard lock(camera->mutex);
        return std::make_pair(camera->accepted_sets[cv::CAP_PROP_EXPOSURE],
                              camera->accepted_sets[cv::CAP_PROP_GAIN]);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exposure) + " / " + c.gain);
        edit("Configuracion_Camara.exposure_ms")->setText(c.exposure);
        edit("Configuracion_Camara.gain_db")->setText(c.gain);
        button("applyButton")->click();
        EXPECT_EQ(window->badge()->text(), "Parámetros en vivo aplicados");
        EXPECT_EQ(window->status_line()->text(),
                  "Detección, guías, exposición y ganancia enviadas a la vista previa.");
        EXPECT_TRUE(wait_for([&] {
            return controls() == std::make_pair(c.exposure_after, c.gain_after);
        })) << controls().first
            << " " << controls().second;
    }
    EXPECT_TRUE(notices.empty());
}

TEST_F(WindowTest, TheDetectionToggleActsOnTheRunningPreview) {
    sim::SimCamera camera(testing::small_sim_options(30));
    write_file(ini, std::string(kQuietLog) +
                        "[Configuracion_Camara]\nbackend = leuze_tcp\nfallback_backends = \n"
                        "[Leuze_LCAM]\nip = 127.0.0.1\ntcp_port = " +
                        std::to_string(camera.tcp_port()) + "\n");
    open();
    auto* toggle = window->findChild<QCheckBox*>("continuousCheck");
    ASSERT_TRUE(toggle->isChecked());
    button("startButton")->click();
    auto detecting = [&] { return window->status_line()->text().contains("marcas validas"); };
    auto only_showing = [&] {
        const QString status = window->status_line()->text();
        return status.startsWith("Imagen activa: ") && !status.contains("marcas validas");
    };
    ASSERT_TRUE(wait_for(detecting, 10000)) << window->status_line()->text().toStdString();
    ASSERT_TRUE(wait_for([&] { return window->results_table()->rowCount() == 1; }));

    toggle->click();
    ASSERT_TRUE(wait_for(only_showing)) << window->status_line()->text().toStdString();
    QTest::qWait(200);
    EXPECT_TRUE(only_showing()) << "no detection while it is off";
    EXPECT_EQ(window->results_table()->rowCount(), 1) << "the last marks stay";

    toggle->click();
    EXPECT_TRUE(wait_for(detecting)) << window->status_line()->text().toStdString();
    EXPECT_TRUE(notices.empty());
}

// ---- snapshots ------------------------------------------------------------------

TEST_F(WindowTest, ASnapshotThatCannotBeWrittenSaysWhereAndWritesNothing) {
    ScriptedCameras cameras;
    cameras.sources = {camera_with_frames(2, 90)};
    options.preview = camera_preview_parts(cameras.opener());
    std::filesystem::create_directories(options.program_dir);
    write_file(options.program_dir / "Capturas", "un archivo, no una carpeta");
    open();
    button("snapshotButton")->click();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Sin imagen");
    notices.clear();

    button("startButton")->click();
    ASSERT_TRUE(wait_for([&] { return !window->image_area()->pixmap().isNull(); }));
    const QString status_before = window->status_line()->text();
    button("snapshotButton")->click();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, Notice::Kind::Error);
    EXPECT_EQ(notices[0].title, "No se pudo guardar");
    const std::string prefix = path_to_utf8(options.program_dir / "Capturas" / "CamaraLumo_");
    EXPECT_EQ(notices[0].text.rfind(prefix, 0), 0u) << notices[0].text;
    EXPECT_TRUE(notices[0].text.ends_with(".png")) << notices[0].text;
    EXPECT_FALSE(window->status_line()->text().startsWith("Captura guardada")) << "no success said";
    EXPECT_EQ(testing::list_dir(options.program_dir), "Capturas");
    EXPECT_EQ(read_file(options.program_dir / "Capturas"), "un archivo, no una carpeta");
    (void)status_before;

    // Once the folder can be made, the same frame is written whole.
    std::filesystem::remove(options.program_dir / "Capturas");
    button("stopButton")->click();
    notices.clear();
    button("snapshotButton")->click();
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(window->status_line()->text().startsWith("Captura guardada: "));
    const std::string written = window->status_line()->text().mid(18).toStdString();
    const QImage png(QString::fromStdString(written));
    EXPECT_EQ(png.size(), QSize(64, 48));
}

// ---- the IC4 listing against the substitute SDK ------------------------------------

// The device file of the substitute SDK that this process loads (set in main).
std::filesystem::path& sdk_devices_file() {
    static std::filesystem::path file;
    return file;
}

// Gives the substitute a new device file; it counts as initialised already,
// as the process's SDK may have been set up by an earlier case.
void use_sdk_devices(const std::string& json) {
    write_file(sdk_devices_file(), json);
    auto reset =
        reinterpret_cast<void (*)(int)>(ic4_sdk().dynamic_library().symbol("ic4sim_reset"));
    reset(1);
}

int sdk_lists_in_flight() {
    return reinterpret_cast<int (*)()>(
        ic4_sdk().dynamic_library().symbol("ic4sim_device_lists_in_flight"))();
}

constexpr const char* kTwoCameras = R"({"list_delay_ms": 400, "devices": [
  {"model": "DFK 33GX264", "serial": "AB12", "unique_name": "DFK 33GX264 AB12",
   "user_id": "", "version": "1.0", "interface": "GigEVision"},
  {"model": "DMK 37BUX", "serial": "CD34", "unique_name": "DMK 37BUX CD34",
   "user_id": "", "version": "1.0", "interface": "USB3"}]})";

TEST_F(WindowTest, ListingIc4CamerasRunsBesideTheWindowAndItsStatusesStay) {
    struct Case {
        const char* name;
        const char* devices;
        std::string text;  // the dialog's text, or its start
        bool whole;
    };
    const Case cases[] = {
        {"two cameras", kTwoCameras,
         "0: DFK 33GX264 · serie AB12 · GigEVision\n1: DMK 37BUX · serie CD34 · USB3", true},
        {"none", R"({"list_delay_ms": 400, "interfaces": ["GigEVision"], "devices": []})",
         "IC4: no se han encontrado camaras. Interfaces GenTL: GigEVision.", false},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        use_sdk_devices(c.devices);
        button("ic4ListButton")->click();
        EXPECT_EQ(window->status_line()->text(), "Enumerando cámaras IC4…");
        // The window keeps answering while the SDK lists.
        ASSERT_TRUE(wait_for([] { return sdk_lists_in_flight() > 0; }));
        edit("Captura_Marcas.param2")->setText(c.whole ? "31" : "32");
        EXPECT_EQ(window->status_line()->text(), "Enumerando cámaras IC4…") << "kept after an edit";
        EXPECT_TRUE(notices.empty());

        ASSERT_TRUE(wait_for([&] { return !notices.empty(); }));
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kind, Notice::Kind::Information);
        EXPECT_EQ(notices[0].title, "Dispositivos IC4");
        if (c.whole)
            EXPECT_EQ(notices[0].text, c.text);
        else
            EXPECT_EQ(notices[0].text.rfind(c.text, 0), 0u) << notices[0].text;
        EXPECT_EQ(window->status_line()->text(), "Enumeración IC4 terminada.");
        edit("Captura_Marcas.dp")->setText(c.whole ? "1.3" : "1.4");
        EXPECT_EQ(window->status_line()->text(), "Enumeración IC4 terminada.")
            << "kept after an edit";
    }
}

TEST_F(WindowTest, ClosingWhileAListingIsInsideTheSdkEndsTheProgramCleanly) {
    const std::filesystem::path devices = dir / "slow_devices.json";
    std::string slow = kTwoCameras;
    slow.replace(slow.find("400"), 3, "1500");
    write_file(devices, slow);
    const std::optional<std::string> previous =
        platform::get_environment_variable("IC4SIM_DEVICES");
    platform::set_environment_variable("IC4SIM_DEVICES", devices.string());
    testing::ChildProcess child({IC4_LISTING_EXIT_PATH, ini.string()});
    platform::set_environment_variable("IC4SIM_DEVICES", previous.value_or(""));
    std::vector<std::string> lines;
    // A bound against a hang only; the program normally ends in about two seconds.
    while (auto line = child.read_line(std::chrono::seconds(30))) lines.push_back(*line);
    const int code = child.wait();
    std::string output;
    for (const auto& line : lines) output += line + "\n";
    EXPECT_EQ(code, 0) << output;
    ASSERT_FALSE(lines.empty()) << output;
    EXPECT_EQ(lines.front(), "listing") << output;
    EXPECT_EQ(lines.back(), "exit clean") << output;
    EXPECT_EQ(output.find("notice"), std::string::npos) << "the closed window showed nothing";
}

// The colour at the middle of a widget, in a grab of the whole window.
QColor colour_at(const QImage& shot, QWidget* window, QWidget* widget, QPoint offset = {}) {
    const QPoint centre = widget->mapTo(window, widget->rect().center()) + offset;
    return shot.pixelColor(centre * shot.devicePixelRatio());
}

TEST_F(WindowTest, ThemeColoursOfHeaderTabsButtonsAndImage) {
    open();
    window->resize(1480, 870);
    QTest::qWait(50);
    const QImage shot = window->grab().toImage();
    EXPECT_EQ(shot.pixelColor(3, 3).name(), "#11171c") << "window background";
    EXPECT_EQ(
        colour_at(shot, window.get(), window->badge(), {0, -window->badge()->height() / 2 + 2})
            .name(),
        "#20343f");
    QTabBar* bar = window->settings_tabs()->tabBar();
    const QRect selected = bar->tabRect(bar->currentIndex());
    EXPECT_EQ(shot.pixelColor(bar->mapTo(window.get(), selected.topLeft() + QPoint(3, 3))).name(),
              "#2f8cbf");
    const QRect other = bar->tabRect(1);
    EXPECT_EQ(shot.pixelColor(bar->mapTo(window.get(), other.topLeft() + QPoint(3, 3))).name(),
              "#26333d");
    QPushButton* save = button("saveButton");
    EXPECT_EQ(colour_at(shot, window.get(), save, {-save->width() / 2 + 3, 0}).name(), "#2e9b62");
    QPushButton* stop = button("stopButton");
    EXPECT_EQ(colour_at(shot, window.get(), stop, {-stop->width() / 2 + 3, 0}).name(), "#8d3d43");
    EXPECT_EQ(colour_at(shot, window.get(), window->image_area(),
                        {0, window->image_area()->height() / 2 - 4})
                  .name(),
              "#080c0f");
    EXPECT_EQ(save->cursor().shape(), Qt::PointingHandCursor);
}

// The tabs not shown at start are built later; one opened before its turn is
// built on the click, complete: every field with its stored value, problems
// marked, laid out and visible.
TEST_F(WindowTest, OpeningEachTabFindsItComplete) {
    write_file(ini, std::string(kQuietLog) +
                        "[App]\ndrop_stale_frames = maybe\nsoftware_fps_limit = 12.5\n"
                        "[CNC_Server]\nini = D:\\cnc\\cnc.ini\nmodo_conexion = connect\n"
                        "[overlay]\ncross_color = 1,2,3\n");
    for (size_t index = 1; index < TAB_ORDER.size(); ++index) {
        const std::string tab(TAB_ORDER[index]);
        open();  // a fresh window: the click comes before the background building
        QTabWidget* tabs = window->settings_tabs();
        auto* area = qobject_cast<QScrollArea*>(tabs->widget(static_cast<int>(index)));
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(area->widget(), nullptr) << tab << " was built before its turn came";
        QTabBar* bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->tabRect(static_cast<int>(index)).center());
        ASSERT_EQ(tabs->currentIndex(), static_cast<int>(index));
        ASSERT_NE(area->widget(), nullptr) << tab;
        QTest::qWait(20);
        int fields = 0;
        for (const FieldSpec& spec : FIELD_SPECS) {
            if (spec.tab != tab) continue;
            ++fields;
            const std::string id = spec.field_id();
            QWidget* input = window->field_widget(id);
            ASSERT_NE(input, nullptr) << id;
            EXPECT_TRUE(area->widget()->isAncestorOf(input)) << id;
            EXPECT_TRUE(input->isVisible()) << id;
            EXPECT_GT(input->width(), 0) << id;
            const RawValue& value = window->session().value(id);
            if (auto* check = qobject_cast<QCheckBox*>(input)) {
                // A stored text that is no flag shows as a partly checked box.
                if (const bool* on = std::get_if<bool>(&value))
                    EXPECT_EQ(check->isChecked(), *on) << id;
                else
                    EXPECT_EQ(check->checkState(), Qt::PartiallyChecked) << id;
            } else if (auto* combo = qobject_cast<QComboBox*>(input))
                EXPECT_EQ(combo->currentText().toStdString(), std::get<std::string>(value)) << id;
            else
                EXPECT_EQ(qobject_cast<QLineEdit*>(input)->text().toStdString(),
                          std::get<std::string>(value))
                    << id;
        }
        EXPECT_GT(fields, 0) << tab;
        if (tab == "Sistema") {
            EXPECT_EQ(edit("App.software_fps_limit")->text(), "12.5");
            QWidget* flagged = window->field_widget("App.drop_stale_frames");
            EXPECT_TRUE(flagged->property("problem").toBool());
            EXPECT_FALSE(flagged->toolTip().isEmpty());
        } else if (tab == "CNC") {
            EXPECT_EQ(edit("CNC_Server.ini")->text(), "D:\\cnc\\cnc.ini");
        } else if (tab == "Ventana") {
            EXPECT_EQ(window->colour_swatch("overlay.cross_color")->styleSheet(),
                      "background: #030201;");
        }
        window.reset();
    }
}

TEST_F(WindowTest, TabsNotShownAreBuiltOnceTheWindowIsOnScreen) {
    open();
    QTabWidget* tabs = window->settings_tabs();
    EXPECT_TRUE(wait_for([&] {
        for (int i = 0; i < tabs->count(); ++i)
            if (qobject_cast<QScrollArea*>(tabs->widget(i))->widget() == nullptr) return false;
        return true;
    }));
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Edits on a tab built in the background count like any other.
    edit("Captura_Marcas.param2")->setText("44");
    EXPECT_EQ(std::get<std::string>(window->session().value("Captura_Marcas.param2")), "44");
    EXPECT_EQ(window->pending_line()->text(), "Hay cambios sin guardar");
}

// Whether an entry shows all of its text: with the cursor at the end, the
// text has not scrolled (its end is as far from its start as the text is
// long), and the entry lies inside its tab's visible area.
::testing::AssertionResult shows_whole(QLineEdit* edit) {
    edit->setCursorPosition(0);
    edit->repaint();
    const int start = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    edit->end(false);
    edit->repaint();
    const int end = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    const int length = edit->fontMetrics().horizontalAdvance(edit->displayText());
    if (end - start < length - 1)
        return ::testing::AssertionFailure() << "\"" << edit->text().toStdString() << "\" needs "
                                             << length << " px, shows " << end - start;
    for (QWidget* up = edit->parentWidget(); up != nullptr; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            const QRect shown(edit->mapTo(area->viewport(), QPoint(0, 0)), edit->size());
            if (shown.right() > area->viewport()->width())
                return ::testing::AssertionFailure()
                       << "\"" << edit->text().toStdString() << "\" runs past its tab's edge";
        }
    return ::testing::AssertionSuccess();
}

// At the default window size every entry shows what it usually holds: the
// camera's address, the back-end order and the cnc.ini path among them.
TEST_F(WindowTest, EntriesShowTheirUsualContentsWholeAtTheDefaultSize) {
    open();
    window->resize(1480, 870);
    const struct {
        const char* id;
        const char* text;
    } named[] = {
        {"Leuze_LCAM.ip", "192.168.1.100"},
        {"Configuracion_Camara.fallback_backends", "leuze_tcp,leuze_http,leuze_rtsp,dshow"},
        {"CNC_Server.ini", "C:\\EdingCNC5.3.1\\config\\cnc.ini"},
    };
    for (const auto& c : named) EXPECT_EQ(edit(c.id)->text(), c.text) << "the default changed";
    QTabWidget* tabs = window->settings_tabs();
    for (int index = 0; index < tabs->count(); ++index) {
        tabs->setCurrentIndex(index);
        QTest::qWait(20);
        const std::string tab(TAB_ORDER[static_cast<size_t>(index)]);
        for (const FieldSpec& spec : FIELD_SPECS) {
            if (spec.tab != tab) continue;
            if (QLineEdit* entry = edit(spec.field_id())) {
                EXPECT_TRUE(shows_whole(entry)) << spec.field_id();
            }
        }
    }
}

// Scroll bars and drop-down arrows in the dark theme: the light colours of
// the system style made the bars stand out, and a drop-down with a styled box
// but no arrow did not read as one.
TEST_F(WindowTest, ScrollBarsAndDropDownArrowsWearTheTheme) {
    open();
    window->resize(1480, 870);
    window->settings_tabs()->setCurrentIndex(0);
    QTest::qWait(50);
    const QImage shot = window->grab().toImage();
    auto* area = qobject_cast<QScrollArea*>(window->settings_tabs()->currentWidget());
    ASSERT_TRUE(area->verticalScrollBar()->isVisible());
    for (QScrollBar* bar :
         {window->results_table()->verticalScrollBar(), area->verticalScrollBar()}) {
        // The groove at the bar's edge, below any handle.
        EXPECT_EQ(colour_at(shot, window.get(), bar, {-bar->width() / 2 + 1, bar->height() / 2 - 2})
                      .name(),
                  "#0e1418");
        EXPECT_LT(colour_at(shot, window.get(), bar, {0, -bar->height() / 2 + 8}).lightness(), 100)
            << "the handle";
    }
    auto* combo = qobject_cast<QComboBox*>(window->field_widget("Configuracion_Camara.backend"));
    ASSERT_NE(combo, nullptr);
    const QPoint corner = combo->mapTo(window.get(), QPoint(combo->width() - 22, 0));
    int arrow = 0;
    for (int y = 0; y < combo->height(); ++y)
        for (int x = 0; x < 22; ++x)
            if (shot.pixelColor(corner + QPoint(x, y)).lightness() > 150) ++arrow;
    EXPECT_GE(arrow, 12) << "light arrow pixels in the drop-down button";
}

// The window icon comes from Iconos/Arvent_all.ico in the program folder; a
// missing icon leaves the window without one.
TEST_F(WindowTest, WindowIconFromTheProgramFolderWhenPresent) {
    const std::filesystem::path folder = app_dir() / "Iconos";
    const std::filesystem::path icon = folder / "Arvent_all.ico";
    ASSERT_FALSE(std::filesystem::exists(icon)) << "left over from an earlier run";
    open();
    EXPECT_TRUE(window->windowIcon().isNull());
    window.reset();

    std::filesystem::create_directories(folder);
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(QColor("#2E9B62"));
    const bool written = picture.save(QString::fromStdString(icon.string()), "ICO");
    open();
    const bool shown = !window->windowIcon().isNull();
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(written);
    EXPECT_TRUE(shown);
}

// The sheet names only installed font families (an absent one costs a font
// search each time a font names it). The plain texts are not in the sheet:
// they take the application's font, 10 pt, which the window must also hand
// to its own widgets (made before the application font was set).
TEST_F(WindowTest, ThemeFontsAreInstalledAndTheWindowTextsTakeTheApplicationFont) {
    open();
    QTest::qWait(20);
    const QStringList installed = QFontDatabase::families();
    const QString sheet = configurator_style_sheet();
    int lists = 0;
    for (qsizetype at = sheet.indexOf("font-family:"); at >= 0;
         at = sheet.indexOf("font-family:", at + 1)) {
        ++lists;
        const qsizetype end = sheet.indexOf(';', at);
        const QString value = sheet.mid(at + 12, end - at - 12).trimmed();
        EXPECT_TRUE(value.endsWith("sans-serif")) << value.toStdString();
        for (QString family : value.split(',')) {
            family = family.trimmed();
            if (family == "sans-serif") continue;
            family.remove('"');
            EXPECT_TRUE(installed.contains(family, Qt::CaseInsensitive)) << family.toStdString();
        }
    }
    EXPECT_GE(lists, 2);
    const QFontInfo text(window->status_line()->font());
    const QFontInfo application(QApplication::font());
    EXPECT_EQ(text.family(), application.family());
    EXPECT_EQ(text.pointSize(), application.pointSize());
    EXPECT_EQ(text.pointSize(), 10);
}

}  // namespace
}  // namespace camaralumo

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The process's camera SDK is the substitute, with a device file of the tests'.
    const camaralumo::testing::TempDir sdk_dir;
    camaralumo::sdk_devices_file() = sdk_dir / "devices.json";
    camaralumo::testing::write_file(camaralumo::sdk_devices_file(), "{}");
    camaralumo::platform::set_environment_variable("CAMARALUMO_IC4_LIBRARY", IC4SIM_LIBRARY_PATH);
    camaralumo::platform::set_environment_variable("IC4SIM_DEVICES",
                                                   camaralumo::sdk_devices_file().string());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
