// The configurator's operations without its window: the change rule, live
// apply and its quiet failures, the preview against the simulated camera and
// against a camera held by another process, save with its backup, reload,
// the results table and the source information, snapshots.
#include "configurator/configurator_session.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <ostream>
#include <random>
#include <thread>
#include <variant>

#include "camera/core/app_paths.h"
#include "camera/core/ini_document.h"
#include "camera/platform/system_names.h"
#include "configurator/camera_preview_parts.h"
#include "configurator/path_dialogs.h"
#include "tests/capture/fake_source.h"
#include "tests/capture/sim_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/polling.h"
#include "tests/support/stand_in_opener.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using Clock = std::chrono::steady_clock;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string private_lease_name() {
    std::random_device random;
    return "Local\\CamaraLumoSessionTest_" + std::to_string(random()) + std::to_string(random());
}

using testing::wait_until;

// Logging to the console only, so that the tests leave no log files behind.
constexpr const char* kQuietLog = "[Logging]\nto_file = false\nlevel = ERROR\n";

class SessionTest : public ::testing::Test {
  protected:
    SessionTest() {
        options.program_dir = dir / "programa";
        options.lease_name = lease_name;
        options.preview = camera_preview_parts();
        options.apply_logging_settings = false;
        write_file(ini, kQuietLog);
    }
    std::unique_ptr<ConfiguratorSession> open() {
        return std::make_unique<ConfiguratorSession>(ini, options);
    }
    // The preview reads the simulated camera; the scene puts a mark under the centre.
    void point_at(const sim::SimCamera& camera) {
        write_file(ini, std::string(kQuietLog) +
                            "[Configuracion_Camara]\nbackend = leuze_tcp\nfallback_backends = \n"
                            "[Leuze_LCAM]\nip = 127.0.0.1\ntcp_port = " +
                            std::to_string(camera.tcp_port()) + "\n");
    }

    TempDir dir;
    std::filesystem::path ini = dir / "camera_config.ini";
    std::string lease_name = private_lease_name();
    SessionOptions options;
};

TEST_F(SessionTest, StartsWithTheStoredValuesAndNoChanges) {
    auto session = open();
    EXPECT_EQ(session->value("App.enabled"), RawValue(true));
    EXPECT_EQ(session->value("Logging.to_file"), RawValue(false));
    EXPECT_EQ(session->value("Captura_Marcas.dp"), RawValue(std::string("1.2")));
    EXPECT_FALSE(session->has_unsaved_changes());
    EXPECT_EQ(session->pending_text(), "Sin cambios pendientes");
    EXPECT_EQ(session->badge_text(), "Vista previa detenida");
    EXPECT_EQ(session->start_button_text(), "Iniciar vista previa");
    EXPECT_NE(session->idle_image_text().find("sin abrir la cámara"), std::string::npos);
    EXPECT_TRUE(session->continuous_detection());
    EXPECT_NE(read_file(ini).find("[Leuze_LCAM]"), std::string::npos) << "the file is completed";
}

TEST_F(SessionTest, AFileThatCannotBeParsedBuildsNothingAndNamesTheLine) {
    const std::string broken = "[App]\nenabled = true\n\nesto no es una opción\n";
    write_file(ini, broken);
    try {
        open();
        ADD_FAILURE() << "built over a broken file";
    } catch (const IniParseError& e) {
        EXPECT_EQ(e.line(), 4);
        EXPECT_NE(std::string(e.what()).find("camera_config.ini"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(ini), broken);
}

TEST_F(SessionTest, OpeningABrokenFileGivesANoticeWithFileAndLineAndWritesNothing) {
    const std::string broken = "[App]\nenabled = true\n\nesto no es una opción\n";
    write_file(ini, broken);
    Notice failure;
    EXPECT_EQ(open_session(ini, options, &failure), nullptr);
    EXPECT_EQ(failure.kind, Notice::Kind::Error);
    EXPECT_EQ(failure.title, "Configuración no válida");
    EXPECT_NE(failure.text.find(path_to_utf8(ini)), std::string::npos) << failure.text;
    EXPECT_NE(failure.text.find("línea 4"), std::string::npos) << failure.text;
    EXPECT_EQ(read_file(ini), broken);
    EXPECT_EQ(testing::list_dir(dir.path()), "camera_config.ini") << "no backup, no temporary";

    write_file(ini, std::string(kQuietLog));
    EXPECT_NE(open_session(ini, options, &failure), nullptr);
}

TEST_F(SessionTest, AStoredFlagThatIsNoWordIsShownOnItsField) {
    write_file(ini, std::string(kQuietLog) + "[Ventana_Camara]\nfixed_size = quizá\n");
    auto session = open();
    ASSERT_EQ(session->field_problems().count("Ventana_Camara.fixed_size"), 1u);
    EXPECT_EQ(session->field_problems().at("Ventana_Camara.fixed_size"),
              "Tamaño fijo: valor lógico no válido: 'quizá'");
    EXPECT_EQ(session->value("Ventana_Camara.fixed_size"), RawValue(std::string("quizá")))
        << "the stored text, not a flag";
    EXPECT_EQ(session->status_text(), "Tamaño fijo: valor lógico no válido: 'quizá'");
    EXPECT_NE(read_file(ini).find("fixed_size = quizá"), std::string::npos) << "kept until saved";
    session->set_value("Ventana_Camara.fixed_size", true);
    EXPECT_TRUE(session->field_problems().empty());
}

TEST_F(SessionTest, ValidationNamesTheFirstFailure) {
    auto session = open();
    EXPECT_EQ(session->validate_button(), std::nullopt);
    EXPECT_EQ(session->status_text(), "Configuración validada correctamente.");
    session->set_value("Leuze_LCAM.tcp_port", std::string("0"));
    EXPECT_EQ(session->validate_button(),
              (Notice{Notice::Kind::Error, "Configuración no válida", "Puerto TCP: debe ser ≥ 1"}));
    EXPECT_EQ(session->live_apply(false), std::nullopt) << "a quiet apply shows nothing";
    EXPECT_TRUE(session->live_apply(true).has_value());
}

TEST_F(SessionTest, SavingTwiceLeavesTheFirstSavedVersionInTheBackup) {
    auto session = open();
    session->set_value("Captura_Marcas.param2", std::string("41"));
    EXPECT_EQ(session->pending_text(), "Hay cambios sin guardar");
    bool saved = false;
    EXPECT_EQ(session->save(&saved), std::nullopt);
    EXPECT_TRUE(saved);
    EXPECT_FALSE(session->has_unsaved_changes());
    EXPECT_EQ(session->base_config().whole("hc_param2"), 41);
    const std::string first = read_file(ini);

    session->set_value("Captura_Marcas.param2", std::string("42"));
    EXPECT_EQ(session->save(), std::nullopt);
    EXPECT_EQ(read_file(dir / "camera_config.ini.bak"), first);
    EXPECT_NE(read_file(ini).find("param2 = 42\n"), std::string::npos);
    EXPECT_EQ(session->status_text(),
              "Configuración guardada. CamaraLumo la recargará en vivo cuando su vista esté "
              "cerrada.");
}

// Opening leaves a file without the optional options as it is; the
// operator's save writes the one edited, and only that one.
TEST_F(SessionTest, TheOptionalOptionsAreWrittenOnlyByASave) {
    auto session = open();
    const std::string opened = read_file(ini);
    EXPECT_EQ(opened.find("asentamiento_frames"), std::string::npos) << opened;
    EXPECT_EQ(opened.find("refinamiento_subpixel"), std::string::npos) << opened;
    session->set_value("Captura_Marcas.asentamiento_frames", std::string("4"));
    EXPECT_EQ(session->save(), std::nullopt);
    const std::string saved = read_file(ini);
    EXPECT_NE(saved.find("\nasentamiento_frames = 4\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("asentamiento_timeout_ms"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("refinamiento_subpixel"), std::string::npos) << saved;
    EXPECT_EQ(session->base_config().whole("asentamiento_frames"), 4);
}

// A link in the backup's place: copying through it would overwrite the file it
// points to. The save is refused with a notice and nothing changes.
TEST_F(SessionTest, ABackupThatIsALinkIsNotWrittenThrough) {
    auto session = open();
    write_file(dir / "otro.txt", "del operador");
    std::error_code ec;
    std::filesystem::create_symlink(dir / "otro.txt", dir / "camera_config.ini.bak", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    const std::string before = read_file(ini);
    session->set_value("Captura_Marcas.param2", std::string("41"));
    bool saved = true;
    const auto notice = session->save(&saved);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "No se pudo guardar");
    EXPECT_NE(notice->text.find("enlace simbólico"), std::string::npos) << notice->text;
    EXPECT_FALSE(saved);
    EXPECT_EQ(read_file(dir / "otro.txt"), "del operador");
    EXPECT_EQ(read_file(ini), before);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "camera_config.ini.bak"));
}

TEST_F(SessionTest, AnInvalidFormIsNotSavedAndKeepsItsChanges) {
    auto session = open();
    const std::string before = read_file(ini);
    session->set_value("overlay.cross_color", std::string("0,0"));
    bool saved = true;
    const auto notice = session->save(&saved);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "Configuración no válida");
    EXPECT_FALSE(saved);
    EXPECT_TRUE(session->has_unsaved_changes());
    EXPECT_EQ(read_file(ini), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "camera_config.ini.bak"));
}

TEST_F(SessionTest, ASaveOverAFileBrokenMeanwhileFailsAndChangesNothing) {
    auto session = open();
    session->set_value("Captura_Marcas.param2", std::string("41"));
    const std::string broken = "[App]\n[App]\n";
    write_file(ini, broken);
    const auto notice = session->save();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "No se pudo guardar");
    EXPECT_NE(notice->text.find("camera_config.ini"), std::string::npos) << notice->text;
    EXPECT_EQ(read_file(ini), broken);
    EXPECT_TRUE(session->has_unsaved_changes());
    EXPECT_EQ(session->value("Captura_Marcas.param2"), RawValue(std::string("41")));
}

TEST_F(SessionTest, ReloadTakesTheFileAndABrokenFileChangesNothing) {
    auto session = open();
    session->set_value("Captura_Marcas.param2", std::string("41"));
    write_file(ini, std::string(kQuietLog) + "[Captura_Marcas]\nparam2 = 55\n");
    EXPECT_EQ(session->reload(), std::nullopt);
    EXPECT_EQ(session->value("Captura_Marcas.param2"), RawValue(std::string("55")));
    EXPECT_EQ(session->base_config().whole("hc_param2"), 55);
    EXPECT_FALSE(session->has_unsaved_changes());
    EXPECT_EQ(session->status_text(), "Configuración recargada desde el archivo INI.");

    session->set_value("Captura_Marcas.param2", std::string("60"));
    write_file(ini, "[Captura_Marcas]\nparam2 = 1\nparam2 = 2\n");
    const auto notice = session->reload();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "No se pudo recargar");
    EXPECT_EQ(session->value("Captura_Marcas.param2"), RawValue(std::string("60")));
    EXPECT_TRUE(session->has_unsaved_changes());
    EXPECT_EQ(session->base_config().whole("hc_param2"), 55);
}

// ---- the change rule ---------------------------------------------------------------

struct ChangeCase {
    const char* field_id;
    RawValue value;
    bool live_apply_due;
    const char* badge;
};
// Test names and failure messages show the field and the new value.
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.field_id << " = ";
    std::visit([os](const auto& v) { *os << ::testing::PrintToString(v); }, c.value);
}

// "Captura_Marcas.param2" -> "Captura_Marcas_param2".
std::string change_case_name(const ::testing::TestParamInfo<ChangeCase>& info) {
    std::string name = info.param.field_id;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class ChangeRule : public SessionTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeRule, WhilePreviewing) {
    const ChangeCase& c = GetParam();
    options.preview =
        camera_preview_parts([](const RuntimeConfig&) -> std::unique_ptr<CaptureSource> {
            auto state = std::make_shared<testing::FakeState>();
            state->block = true;
            return std::make_unique<testing::FakeSource>(state);
        });
    auto session = open();
    EXPECT_FALSE(session->set_value(c.field_id, c.value)) << "no preview: nothing to apply";
    EXPECT_EQ(session->badge_text(), "Vista previa detenida");
    ASSERT_EQ(session->start_preview(), std::nullopt);
    EXPECT_EQ(session->badge_text(), "Abriendo cámara…");
    EXPECT_EQ(session->start_button_text(), "Reiniciar vista previa");
    EXPECT_EQ(session->set_value(c.field_id, c.value), c.live_apply_due);
    EXPECT_EQ(session->badge_text(), c.badge);
    EXPECT_TRUE(session->has_unsaved_changes());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ChangeRule,
    ::testing::Values(
        ChangeCase{"Captura_Marcas.param2", std::string("31"), true, "Abriendo cámara…"},
        ChangeCase{"Configuracion_Camara.exposure_ms", std::string("5"), true, "Abriendo cámara…"},
        ChangeCase{"overlay.cross_color", std::string("1,2,3"), true, "Abriendo cámara…"},
        ChangeCase{"Configuracion_Camara.ancho", std::string("1280"), false,
                   "Reinicia la vista para aplicar la fuente"},
        ChangeCase{"App.drop_stale_frames", false, false,
                   "Reinicia la vista para aplicar la fuente"},
        ChangeCase{"Ventana_Camara.x", std::string("5"), false, "Abriendo cámara…"}),
    change_case_name);

TEST_F(SessionTest, StopGivesUpAfterItsWaitWhileTheCameraBlocks) {
    auto state = std::make_shared<testing::FakeState>();
    state->block = true;
    state->ignore_release = true;
    options.preview =
        camera_preview_parts([state](const RuntimeConfig&) -> std::unique_ptr<CaptureSource> {
            return std::make_unique<testing::FakeSource>(state);
        });
    auto session = open();
    ASSERT_EQ(session->start_preview(), std::nullopt);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(state->mutex);
        return state->reading;
    }));
    EXPECT_FALSE(session->stop_preview(0.2));
    EXPECT_EQ(session->status_text(), "La cámara todavía se está cerrando; inténtelo de nuevo.");
    EXPECT_TRUE(session->preview_exists());
    state->unblock();
    EXPECT_TRUE(session->stop_preview());
    EXPECT_FALSE(session->preview_exists());
    EXPECT_EQ(session->badge_text(), "Vista previa detenida");
    EXPECT_NE(session->idle_image_text().find("seguir editando"), std::string::npos);
}

// ---- the preview through the session -------------------------------------------------------

TEST_F(SessionTest, PreviewFillsTheTableWithTheSceneMarkAndLiveChangesApply) {
    sim::SimCamera camera(testing::small_sim_options(30));
    point_at(camera);
    auto session = open();
    ASSERT_EQ(session->start_preview(), std::nullopt);
    std::optional<std::vector<ResultRow>> rows;
    std::optional<std::string> info;
    ASSERT_TRUE(wait_until([&] {
        PollUpdate u = session->poll();
        if (u.rows) rows = u.rows;
        if (u.source_info) info = u.source_info;
        return rows && rows->size() == 1;
    })) << session->status_text();
    // The mark lies under the image centre: offsets near zero, in pixels and millimetres.
    const ResultRow& row = rows->at(0);
    ASSERT_EQ(row.size(), RESULT_COLUMNS.size());
    EXPECT_EQ(row[0], "1");
    EXPECT_LE(std::abs(std::stoi(row[4])), 2);
    EXPECT_LE(std::abs(std::stoi(row[5])), 2);
    EXPECT_EQ(session->badge_text().rfind("Vista activa · ", 0), 0u) << session->badge_text();
    ASSERT_TRUE(info.has_value());
    EXPECT_NE(info->find("backend: leuze_tcp\n"), std::string::npos) << *info;
    EXPECT_NE(info->find("fps_medidos: "), std::string::npos);
    EXPECT_FALSE(session->last_raw_frame().empty());

    // A snapshot holds the raw frame, without guides or marks drawn.
    const auto when = std::chrono::system_clock::now();
    EXPECT_EQ(session->save_snapshot(when), std::nullopt);
    const std::string status = session->status_text();
    ASSERT_EQ(status.rfind("Captura guardada: ", 0), 0u) << status;
    const std::filesystem::path file = status.substr(std::string("Captura guardada: ").size());
    EXPECT_EQ(file.parent_path(), options.program_dir / "Capturas");
    EXPECT_EQ(file.filename().string().rfind("CamaraLumo_", 0), 0u);
    const cv::Mat written = cv::imread(file.string());
    ASSERT_FALSE(written.empty());
    EXPECT_GE(sim::read_stamp(written), 0);
    const cv::Vec3b centre = written.at<cv::Vec3b>(120, 160);
    EXPECT_LT(centre[0] + centre[1] + centre[2], 200) << "the mark, not a drawn cross";

    // An invalid live value shows nothing and keeps the running parameters.
    session->set_value("Captura_Marcas.minradius", std::string("abc"));
    EXPECT_EQ(session->live_apply(false), std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(session->worker()->snapshot().result.circles.size(), 1u);

    // A valid one reaches the running preview.
    session->set_value("Captura_Marcas.minradius", std::string("30"));
    session->set_value("Captura_Marcas.maxradius", std::string("40"));
    EXPECT_EQ(session->live_apply(false), std::nullopt);
    EXPECT_EQ(session->badge_text(), "Parámetros en vivo aplicados");
    EXPECT_TRUE(wait_until([&] { return session->worker()->snapshot().result.circles.empty(); }));
    EXPECT_TRUE(wait_until([&] {
        PollUpdate u = session->poll();
        return u.rows && u.rows->empty();
    }));

    // Continuous detection off: the last result stays.
    session->set_continuous_detection(false);
    EXPECT_TRUE(session->stop_preview());
    EXPECT_FALSE(session->last_raw_frame().empty()) << "kept for snapshots";
}

// The sub-pixel option applied live: the table's centre of the mark under the
// image centre turns into a refined one, and back into whole pixels.
TEST_F(SessionTest, TheRefinementOptionSwitchesTheTableBetweenRefinedAndWholeCentres) {
    sim::SimCamera camera(testing::small_sim_options(30));
    point_at(camera);
    auto session = open();
    ASSERT_EQ(session->start_preview(), std::nullopt);
    const auto table_shows = [&](bool refined) {
        return wait_until([&] {
            const PollUpdate u = session->poll();
            if (!u.rows || u.rows->size() != 1) return false;
            const std::string& x = u.rows->at(0)[1];
            return (x.find('.') != std::string::npos) == refined &&
                   std::abs(std::stod(x) - 160) < (refined ? 0.3 : 1.5);
        });
    };
    EXPECT_TRUE(table_shows(false)) << session->status_text();
    session->set_value("Captura_Marcas.refinamiento_subpixel", true);
    EXPECT_EQ(session->live_apply(false), std::nullopt);
    EXPECT_TRUE(table_shows(true));
    EXPECT_FALSE(session->worker()->snapshot().refined.empty());
    session->set_value("Captura_Marcas.refinamiento_subpixel", false);
    EXPECT_EQ(session->live_apply(false), std::nullopt);
    EXPECT_TRUE(table_shows(false));
    EXPECT_TRUE(session->stop_preview());
}

TEST_F(SessionTest, TheCameraHeldByAnotherProcessIsReportedOnce) {
    testing::ChildProcess holder({LEASE_HOLDER_PATH, lease_name, "hold"});
    ASSERT_EQ(holder.read_line().value_or("(nothing)"), "held");
    auto session = open();
    ASSERT_EQ(session->start_preview(), std::nullopt);
    std::vector<Notice> shown;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        PollUpdate u = session->poll();
        if (u.camera_error) shown.push_back(*u.camera_error);
        std::this_thread::sleep_for(ConfiguratorSession::kPollPeriod);
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (Notice{Notice::Kind::Error, "Error de cámara", PREVIEW_CAMERA_BUSY_TEXT}));
    EXPECT_EQ(session->badge_text(), "Cámara no disponible");
    EXPECT_EQ(session->status_text(), "No se pudo iniciar la camara");
    holder.close_input();
}

TEST_F(SessionTest, SnapshotWithoutAFrameAndInstallerLookup) {
    auto session = open();
    EXPECT_EQ(session->save_snapshot(), (Notice{Notice::Kind::Information, "Sin imagen",
                                                "Todavía no hay una imagen disponible."}));
    EXPECT_FALSE(std::filesystem::exists(options.program_dir / "Capturas"));

    EXPECT_EQ(session->ic4_installer_path(), std::nullopt);
    const std::string name = "ic4-gentl-driver-gigevision_1.6.0.1250_Win_all.msi";
    const auto second = options.program_dir / "third_party" / "ic4_gentl" / "installer" / name;
    std::filesystem::create_directories(second.parent_path());
    write_file(second, "msi");
    EXPECT_EQ(session->ic4_installer_path(), second);
    const auto first = options.program_dir / "Drivers" / name;
    std::filesystem::create_directories(first.parent_path());
    write_file(first, "msi");
    EXPECT_EQ(session->ic4_installer_path(), first);
}

TEST_F(SessionTest, TheDriverInstallerIsOpenedOnlyWhenShippedAndItsFailureIsShown) {
    const std::string name = "ic4-gentl-driver-gigevision_1.6.0.1250_Win_all.msi";
    const auto installer = options.program_dir / "Drivers" / name;
    const Notice started{Notice::Kind::Information, "Instalador IC4 iniciado",
                         "Completa la instalacion con permisos de administrador y reinicia el "
                         "configurador. El instalador registra el servicio GigE y su excepcion "
                         "de firewall."};
    auto session = open();
    {
        testing::StandInOpener opener(0);
        // A folder named like the installer is no installer.
        std::filesystem::create_directories(installer);
        EXPECT_EQ(session->install_ic4_driver(),
                  (Notice{Notice::Kind::Error, "Instalador IC4 no encontrado",
                          "El paquete no contiene el instalador del productor GenTL para GigE "
                          "Vision."}));
        EXPECT_EQ(opener.record(), std::nullopt) << "nothing runs";
        std::filesystem::remove(installer);
    }
    write_file(installer, "msi");
    {
        testing::StandInOpener opener(0);
        EXPECT_EQ(session->install_ic4_driver(), started);
        EXPECT_EQ(opener.record().value_or("(not run)"), installer.string() + "\n");
    }
    {
        testing::StandInOpener opener(3);  // no program for the file
        const Notice notice = session->install_ic4_driver();
        EXPECT_EQ(notice.kind, Notice::Kind::Error);
        EXPECT_EQ(notice.title, "No se pudo iniciar el instalador IC4");
        EXPECT_NE(notice.text.find("código 3"), std::string::npos) << notice.text;
    }
    {
        const auto none = testing::StandInOpener::missing();
        const Notice notice = session->install_ic4_driver();
        EXPECT_EQ(notice.title, "No se pudo iniciar el instalador IC4");
        EXPECT_NE(notice.text.find("xdg-open"), std::string::npos) << notice.text;
    }
}

TEST_F(SessionTest, TheDriverInstallerStopsThePreviewFirst) {
    options.preview =
        camera_preview_parts([](const RuntimeConfig&) -> std::unique_ptr<CaptureSource> {
            return std::make_unique<testing::FakeSource>(std::make_shared<testing::FakeState>());
        });
    const auto installer =
        options.program_dir / "Drivers" / "ic4-gentl-driver-gigevision_1.6.0.1250_Win_all.msi";
    std::filesystem::create_directories(installer.parent_path());
    write_file(installer, "msi");
    auto session = open();
    EXPECT_EQ(session->start_preview(), std::nullopt);
    ASSERT_TRUE(session->preview_exists());
    testing::StandInOpener opener(0);
    EXPECT_EQ(session->install_ic4_driver().title, "Instalador IC4 iniciado");
    EXPECT_FALSE(session->preview_exists());
    EXPECT_EQ(session->badge_text(), "Vista previa detenida");
}

// ---- browsing for a path -------------------------------------------------------------------

TEST(PathDialogs, KindTitleStartAndFiltersOfEachPathField) {
    using Kind = PathDialogRequest::Kind;
    const std::filesystem::path program = "/opt/Arvent/Configurador";
    const std::vector<std::pair<std::string, std::string>> ini_filters = {
        {"Configuración INI", "*.ini"}, {"Todos", "*.*"}};
    struct Case {
        const char* field;
        const char* text;
        PathDialogRequest expected;
    };
    const Case cases[] = {
        {"Lectura_QR.directorio_trabajos",
         "",
         {Kind::Folder, "Seleccionar carpeta de archivos de corte", program, {}}},
        {"Lectura_QR.directorio_trabajos",
         "  /srv/cortes  ",
         {Kind::Folder, "Seleccionar carpeta de archivos de corte", "/srv/cortes", {}}},
        {"Lectura_QR.directorio_trabajos",
         "cortes",  // relative: from the program folder
         {Kind::Folder, "Seleccionar carpeta de archivos de corte", program / "cortes", {}}},
        {"CNC_Server.ini",
         "",
         {Kind::OpenFile, "Seleccionar cnc.ini", platform::software_install_root(), ini_filters}},
        {"CNC_Server.ini",
         "/opt/edingcnc/config/cnc.ini",
         {Kind::OpenFile, "Seleccionar cnc.ini", "/opt/edingcnc/config", ini_filters}},
        {"Grabacion_Video.out",
         "",
         {Kind::SaveFile, FIELD_BY_ID.at("Grabacion_Video.out").label, program, {}}},
        {"Grabacion_Video.out",
         "/srv/video/corte.mp4",
         {Kind::SaveFile, FIELD_BY_ID.at("Grabacion_Video.out").label, "/srv/video/corte.mp4", {}}},
        {"Logging.file",
         "monitor.log",
         {Kind::SaveFile, FIELD_BY_ID.at("Logging.file").label, program / "monitor.log", {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_dialog_request(FIELD_BY_ID.at(c.field), c.text, program), c.expected)
            << c.field << " \"" << c.text << "\" started at "
            << path_dialog_request(FIELD_BY_ID.at(c.field), c.text, program).start;
}

// ---- what the poll shows ------------------------------------------------------------------

TEST(ResultRows, OffsetsInPixelsAndMillimetres) {
    DetectionResult result;
    result.circles = {{170, 100, 12}, {150, 130, 9}};
    CircleMetrics m;
    m.edge_pct = 0.91234;
    m.contrast = 42.26;
    result.metrics = {m, CircleMetrics{}};
    const FrameSize frame{320, 240};
    struct Case {
        const char* ratio;
        ResultRow first, second;
    };
    const Case cases[] = {
        {"5",
         {"1", "170", "100", "12", "10", "-20", "2.000", "-4.000", "0.912", "42.3"},
         {"2", "150", "130", "9", "-10", "10", "-2.000", "2.000", "0.000", "0.0"}},
        {" 2,5 ",
         {"1", "170", "100", "12", "10", "-20", "4.000", "-8.000", "0.912", "42.3"},
         {"2", "150", "130", "9", "-10", "10", "-4.000", "4.000", "0.000", "0.0"}},
        {"0",
         {"1", "170", "100", "12", "10", "-20", "10.000", "-20.000", "0.912", "42.3"},
         {"2", "150", "130", "9", "-10", "10", "-10.000", "10.000", "0.000", "0.0"}},
        {"abc",
         {"1", "170", "100", "12", "10", "-20", "10.000", "-20.000", "0.912", "42.3"},
         {"2", "150", "130", "9", "-10", "10", "-10.000", "10.000", "0.000", "0.0"}},
    };
    for (const Case& c : cases) {
        const auto rows = result_rows(result, frame, c.ratio);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], c.first) << c.ratio;
        EXPECT_EQ(rows[1], c.second) << c.ratio;
    }
    EXPECT_TRUE(result_rows(DetectionResult{}, frame, "5").empty());
}

TEST(ResultRows, RefinedCentresReplaceTheWholePixelOnes) {
    DetectionResult result;
    result.circles = {{170, 100, 12}};
    CircleMetrics m;
    m.edge_pct = 0.5;
    m.contrast = 40;
    result.metrics = {m};
    RefinedCircle fine;
    fine.x = 170.376;
    fine.y = 99.514;
    fine.r = 12.2;
    const FrameSize frame{321, 240};  // the centre column is 160
    struct Case {
        const char* ratio;
        ResultRow row;
    };
    const Case cases[] = {
        {"5",
         {"1", "170.38", "99.51", "12", "10.38", "-20.49", "2.075", "-4.097", "0.500", "40.0"}},
        {"0",
         {"1", "170.38", "99.51", "12", "10.38", "-20.49", "10.376", "-20.486", "0.500", "40.0"}},
    };
    for (const Case& c : cases) {
        const auto rows = result_rows(result, frame, c.ratio, {fine});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], c.row) << c.ratio;
    }
    // Without refined centres the row is the whole-pixel one.
    EXPECT_EQ(result_rows(result, frame, "5")[0], (ResultRow{"1", "170", "100", "12", "10", "-20",
                                                             "2.000", "-4.000", "0.500", "40.0"}));
}

TEST(SourceInfo, EntriesWithValuesThenTheMeasuredRate) {
    CaptureInfo info;
    info.set("backend", std::string("leuze_tcp"));
    info.set("serial", std::string(""));
    info.set("nada", std::monostate{});
    info.set("fps", 30.0);
    info.set("frames_dropped", 3LL);
    EXPECT_EQ(source_info_text(info, 29.456),
              "backend: leuze_tcp\nfps: 30.0\nframes_dropped: 3\nfps_medidos: 29.46");
    EXPECT_EQ(source_info_text(CaptureInfo{}, 0), "fps_medidos: 0.00");
}

}  // namespace
}  // namespace camaralumo
