// The main window under Qt's offscreen platform: its start values, the
// reactions of its settings controls, its grid, the run side's log pane and
// worker messages, the web page opener, the window bound to its
// configuration file and command line (key store, caption, start timer), and
// a reading through its button that leaves nothing of its run behind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>
#include <tuple>
#include <utility>

#include "app/core/config_file.h"
#include "app/core/csv_file.h"
#include "app/core/dates.h"
#include "app/core/meter_grid.h"
#include "app/core/password_codec.h"
#include "app/core/startup.h"
#include "app/core/version.h"
#include "app/gui/form_progress.h"
#include "app/gui/remotex.h"
#include "app/gui/splash.h"
#include "export/sql_form.h"
#include "meter-sim/meter_sim.h"
#include "meter/contador_ip.h"
#include "meter/meter_messages.h"
#include "platform/text.h"
#include "program_harness.h"
#include "support/loopback_peer.h"
#include "support/test_env.h"
#include "window_support.h"

namespace qv {
namespace {

TEST_F(MainWindow, StartsWithTheDesignValuesYesterdayToTodayAndTheVersionCaption) {
    // Yesterday to today, everything else as a fresh settings record holds it;
    // the meter list its header and one empty row.
    WindowSettings expected;
    expected.FechaInicio = Today() - std::chrono::days(1);
    expected.FechaFin = Today();
    expected.HostPort = "40000";  // the port a blank field or key stands for
    expected.Grid = {w->GridContents()[0], {}};
    EXPECT_EQ(w->Settings(), expected);

    EXPECT_EQ(w->windowTitle().toStdString(),
              std::string("Quorvanta IEC60870-5-102 - Ver. ") + QV_VERSION_STRING);
    EXPECT_EQ(w->TrayIcon1.Hint(), w->windowTitle());
    EXPECT_FALSE(w->DETENER.isEnabled());
    // The about and splash pictures are JPEG: Qt's reader must be there.
    EXPECT_FALSE(w->Image2.pixmap().isNull());
    EXPECT_FALSE(TSplashForm().Image2.pixmap().isNull());

    // The start button's text green and the stop button's red while enabled,
    // greyed out like any other while not: (green shown, red shown).
    const auto look = [](QPushButton& button, bool enabled) {
        button.setEnabled(enabled);
        const QImage image = button.grab().toImage();
        bool green = false, red = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                green |= image.pixelColor(x, y) == QColor(0, 128, 0);
                red |= image.pixelColor(x, y) == QColor(255, 0, 0);
            }
        return std::pair(green, red);
    };
    EXPECT_EQ(look(w->BitBtn2, true), std::pair(true, false));
    EXPECT_EQ(look(w->BitBtn2, false), std::pair(false, false));
    EXPECT_EQ(look(w->DETENER, true), std::pair(false, true));
    EXPECT_EQ(look(w->DETENER, false), std::pair(false, false));
}

// Qt's own dialog texts in Spanish; the date field keeps its form.
TEST_F(MainWindow, QtDialogsSpeakSpanish) {
    ASSERT_TRUE(LoadSpanishQtTexts());
    QFileDialog dialog(w.get());
    EXPECT_EQ(dialog.findChild<QLabel*>("lookInLabel")->text().toStdString(), "Ver en:");
    w->FECHA_INICIO.setDate(QDate(2016, 12, 5));
    const QCalendarWidget& calendar = *w->FECHA_INICIO.calendarWidget();
    EXPECT_EQ(calendar.findChild<QAbstractButton*>("qt_calendar_monthbutton")->text(), "diciembre");
    EXPECT_EQ(w->FECHA_INICIO.text(), " 05/12/16");
}

TEST_F(MainWindow, LinkAndOutputChoicesShowTheirGroups) {
    // Link item; serial, GSM, dial-up, modem string and IP groups shown.
    using Shown = std::tuple<bool, bool, bool, bool, bool>;
    const std::pair<int, Shown> rows[] = {
        {LinkSerialDirect, {true, false, false, false, false}},
        {LinkGsmModem, {true, true, true, false, false}},
        {LinkTcp, {false, false, false, false, true}},
        {LinkAnalogModem, {true, false, true, true, false}},
        // No item: the groups stay, the IP group follows the serial one.
        {-1, {true, false, true, true, false}},
    };
    for (const auto& [link, shown] : rows) {
        w->CONEXION.SetItemIndex(link);
        EXPECT_EQ(Shown(!w->CONFSERIAL.isHidden(), !w->CONF_GSM.isHidden(), !w->dial_up.isHidden(),
                        !w->MODEM_INI.isHidden(), !w->GRUPOIP.isHidden()),
                  shown)
            << link;
    }

    // Output item; folder and database buttons shown.
    const std::tuple<int, bool, bool> outs[] = {
        {OutputFtp, false, false}, {OutputDatabase, true, true}, {OutputFolder, true, false}};
    for (const auto& [type, folderButton, sqlButton] : outs) {
        w->Tipo_Salida.SetItemIndex(type);
        EXPECT_EQ(std::pair(!w->sel_carpeta.isHidden(), !w->BitBtn_SQL.isHidden()),
                  std::pair(folderButton, sqlButton))
            << type;
    }
}

// A port typed is taken when it is one (shown as its number), else refused
// with a red line naming it, and the field goes back to the port it held;
// blank is the default port.
TEST_F(MainWindow, LeavingThePortOrHostFieldRefusesWhatIsNoPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"502", "502"},     {"abc", "502"},  {"0", "502"},    {"65536", "502"},
        {"65535", "65535"}, {"-7", "65535"}, {"1", "1"},      {"99999999999", "1"},
        {"", "40000"},      {"7x", "40000"}, {" 502 ", "502"}};
    w->LOG_FILE.setChecked(false);
    QApplication::setActiveWindow(w.get());
    bool viaHost = false;
    for (auto [typed, expected] : cases) {
        w->PUERTOIP.selectAll();
        w->PUERTOIP.insert(typed);  // an edit, as typing makes it
        w->BitBt_ClearClick();
        (std::exchange(viaHost, !viaHost) ? w->HOST : w->PUERTOIP).setFocus();
        w->nro.setFocus();
        EXPECT_EQ(w->PUERTOIP.text().toStdString(), expected) << typed;
        const std::string said = w->Rx9.toPlainText().toStdString();
        if (IsTcpPort(typed) || !*typed)
            EXPECT_EQ(said, "") << typed;
        else
            EXPECT_TRUE(said.ends_with("  - PUERTO IP: \"" + UpperAscii(typed) +
                                       "\" NO ES UN PUERTO DE 1 A 65535 - SE MANTIENE " + expected))
                << said;
    }
    // A control character typed is shown escaped, in the pane and the red line.
    w->PUERTOIP.selectAll();
    w->PUERTOIP.insert("5\x01");
    w->BitBt_ClearClick();
    w->PUERTOIP.setFocus();
    w->nro.setFocus();
    EXPECT_TRUE(w->Rx9.toPlainText().toStdString().ends_with(
        "  - PUERTO IP: \"5\\X01\" NO ES UN PUERTO DE 1 A 65535 - SE MANTIENE 502"))
        << w->Rx9.toPlainText().toStdString();
    EXPECT_NE(LastRedLine().find("\"5\\x01\""), std::string::npos) << LastRedLine();
}

TEST_F(MainWindow, GridPaintsHeaderAndAddressesOnNavyAndTheOtherCellsOnWhite) {
    w->SetGridContents({w->GridContents()[0], {"12345", "1", "2", "", ""}});
    w->resize(640, 480);  // narrower than the grid's columns
    w->show();
    QApplication::processEvents();
    QTableWidget& grid = w->Grid_contadores;
    const QImage image = grid.grab().toImage();
    const QPoint origin = grid.viewport()->mapTo(&grid, QPoint(0, 0));
    const QRect cell0 = grid.visualItemRect(grid.item(0, 0)).translated(origin);
    const QRect cell1 = grid.visualItemRect(grid.item(0, 1)).translated(origin);
    const QRect header(origin.x(), 0, cell0.width(), grid.horizontalHeader()->height());
    // The background at a cell's right edge, and whether the text's colour shows.
    const auto look = [&](const QRect& r, const QColor& text) {
        bool shown = false;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) shown |= image.pixelColor(x, y) == text;
        return std::pair(image.pixelColor(r.right() - 2, r.center().y()), shown);
    };
    const QColor navy(0, 0, 128);
    EXPECT_EQ(look(header, Qt::white), std::pair(navy, true));
    EXPECT_EQ(look(cell0, QColor(0, 255, 0)), std::pair(navy, true));  // lime addresses
    EXPECT_EQ(look(cell1, Qt::black), std::pair(QColor(Qt::white), true));
    // Scrolled sideways, the first column's header and address stay.
    grid.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->maximum());
    const QImage scrolled = grid.grab().toImage();
    EXPECT_TRUE(grid.horizontalScrollBar()->value() > 0 &&
                scrolled.copy(cell0) == image.copy(cell0) &&
                scrolled.copy(header) == image.copy(header));
}

// The log pane, and messages posted from another thread (the files, uploads
// and the close after a run are the program tests').
TEST_F(MainWindow, LogPaneKeeps501LinesAndWorkerMessagesReachTheirControls) {
    w->LOG_FILE.setChecked(false);  // the pane only
    for (int i = 1; i <= 502; ++i) w->Show_data_Text("line " + std::to_string(i), colour::Yellow);
    QTextDocument* doc = w->Rx9.document();
    EXPECT_EQ(doc->blockCount(), 501);
    EXPECT_TRUE(doc->firstBlock().text().endsWith("  LINE 2"));
    w->BitBt_ClearClick();
    w->Show_data_Text("- error", colour::Red);
    EXPECT_EQ(doc->blockCount(), 1);
    EXPECT_EQ(doc->availableUndoSteps(), 0);  // no history of the lines dropped
    EXPECT_EQ(doc->firstBlock().begin().fragment().charFormat().foreground().color(),
              QColor(Qt::red));

    TForm_progress progress;
    w->Form_progress = &progress;
    w->SetGridContents(
        {GridRow{"A", "B", "C", "D", "E"}, GridRow{"1"}, GridRow{"2"}, GridRow{"3"}});
    const MessageTarget target = w->WindowTarget();
    std::thread([&] {
        PostModemStatus(target, ModemNoAnswer, 0);
        PostGridStatus(target, 3, "(6) LECTURA CORRECTA");
        PostGridStatus(target, 9, "(6) LECTURA CORRECTA");  // no such row
        target.post(MSG_GRIDSTATUS, std::make_unique<Tmensaje_TXT>(std::string("\0\1", 2), 0));
        target.post(MSG_PROGRESSINIT, std::make_unique<Tmensaje_TXT>("SUBIENDO", 40));
        target.post(MSG_PROGRESSPOS, std::make_unique<Tmensaje_TXT>("", 7));
    }).join();
    QCoreApplication::processEvents();

    EXPECT_EQ(w->SIM.text().toStdString(), "  MODEM  NO RESPONDE!");
    EXPECT_EQ(w->signal.Hint().toLatin1().toStdString(),
              "INTENSIDAD DE SE\xD1"
              "AL (-113dBm)");
    EXPECT_EQ(w->GridContents()[3][4], "(6) LECTURA CORRECTA");
    EXPECT_EQ(w->GridContents()[1][4], "");
    EXPECT_TRUE(progress.isVisible());
    EXPECT_EQ(progress.namex.text(), "SUBIENDO");
    EXPECT_EQ(progress.Progress_Bar.value(), 7);

    PostModemStatus(target, ModemRegistered, 99);                          // fills the bar
    target.post(MSG_PROGRESSPOS, std::make_unique<Tmensaje_TXT>("", 99));  // held at 40
    QCoreApplication::processEvents();
    EXPECT_EQ(progress.Progress_Bar.value(), 40);
    target.post(MSG_PROGRESSPOS, std::make_unique<Tmensaje_TXT>("", 0));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->signal.Hint().endsWith("(85dBm)"));
    EXPECT_EQ(w->signal.GetPosition(), 100.0);
    EXPECT_FALSE(progress.isVisible());
}

TEST(WebPage, OpensThroughTheDesktopOpenerWhenThereIsOne) {
    const std::string dir = test::makeTempDir("opener"), url = "https://quorvanta.example/?a=1&b=2";
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", dir.c_str(), 1);
    EXPECT_FALSE(OpenInBrowser(url));
    std::ofstream(dir + "/xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url\"\n";
    std::filesystem::permissions(dir + "/xdg-open", std::filesystem::perms::owner_all);
    EXPECT_TRUE(OpenInBrowser(url));
    setenv("PATH", oldPath.c_str(), 1);
    for (int i = 0; i < 500 && test::ReadFile(dir + "/xdg-open.url").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(test::ReadFile(dir + "/xdg-open.url"), url);
    std::filesystem::remove_all(dir);
}

// The file loaded over what the command line set before it; what follows
// overrides it.
TEST_F(ConfigWindow, CommandLineLoadsTheFileIntoTheControls) {
    const std::string ini = dir + "/Site Config.ini";
    std::ofstream(ini) << "[MAIN]\nHOST=from-file\nRUTA=/srv/csv\nCONTADORES=7,1,1,,99,2,2,X\n";
    w->ArgumentsFrom({"quorvanta", "-METERS", "12-1-5,13-1-5-OPC", "-INI", "\"" + ini + "\"", "-IP",
                      "10.0.0.9", "-NOSTART"});
    const WindowSettings s = w->Settings();
    EXPECT_EQ(std::tuple(s.Host, s.Ruta, s.IniFileName), std::tuple("10.0.0.9", "/srv/csv", ini));
    EXPECT_EQ(MeterLinkTexts(s.Grid), (std::vector<std::string>{"12", "13", "7", "99"}));
    EXPECT_FALSE(w->Delay_start.isActive());
    EXPECT_TRUE(w->Rx9.toPlainText().section('\n', 0, 0).endsWith("  - ANALIZANDO PARAMETROS"));
}

// "LEER AHORA" over a reversed range says, as the command line does, that it
// reads the end date alone.
TEST_F(ConfigWindow, ReversedRangeFromTheWindowIsLogged) {
    w->HOST.setText("127.0.0.1");  // settings a run can start with
    w->FECHA_INICIO.setDate(QDate(2026, 6, 12));
    w->FECHA_FIN.setDate(QDate(2026, 6, 10));
    w->BitBtn2Click();
    w->Delay_start.stop();
    EXPECT_TRUE(w->Rx9.toPlainText().endsWith("SOLO SE LEE EL 2026/06/10"));
}

// Every key from the boxes of both windows to the file, in its form (UTF-8;
// a value's own quotes kept), and back through the load button (twice: the
// meters are matched by link address).
TEST_F(ConfigWindow, EveryKeySavedAndLoadedBackThroughBothWindows) {
    const WindowSettings start = w->Settings();
    WindowSettings s = start;
    Add_to_Grid(s.Grid, 12, 1, 5, "");
    Add_to_Grid(s.Grid, 65535, 0, 7, "OPC 7, \"x\" Ñ");
    s.PortIndex = 29, s.BaudText = "115200", s.BitsText = "5", s.ParityText = "Marca";
    s.StopText = "1.5", s.Conexion = LinkAnalogModem, s.Numero = "600 123";
    s.ModemInit = "\"AT&F\"", s.Host = "h.example", s.HostPort = "40001";
    s.FechaInicio = std::chrono::year(2000) / 1 / 1;
    s.FechaFin = std::chrono::year(2016) / 3 / 1, s.Intervalo = 0, s.TipoSalida = OutputDatabase;
    s.LogScreen = false, s.LogDisk = false, s.Minimizar = true;
    s.Ruta = dir + "/año € dir", s.IniFileName = dir + "/My Config.ini";
    DbSettings db;
    db.HOST_NAME = "H", db.DATA_BASE = "DBñ", db.USER_NAME = "U", db.PASSWORD = "";
    db.PUERTO = "3308", db.HABILITA_TUNEL = true, db.SSH_HOST = "ssh.example";
    db.SSH_PORT = "2222", db.SSH_LOGIN = "op", db.SSH_PASS = std::string(40, 's');
    db.DEST_HOST = "db", db.DEST_PORT = "3307", db.LIST_PORT = "13306";
    w->ApplySettings(s);
    sqlForm->SetSettings(db);
    ASSERT_TRUE(w->Save_data(s.IniFileName));
    // The section as written, encoded passwords (64 characters or more)
    // masked: every key in order, in its form.
    const auto masked = [](const std::string& path) {
        return std::regex_replace(test::ReadFile(path), std::regex("(PASSW?)=.{64,}"), "$1=*");
    };
    const std::string expected =
        "[MAIN]\nCONTADORES=12,1,5,,65535,0,7,\"OPC 7, \"\"x\"\" Ñ\"\nPORT=29\n"
        "BAUD_CONTADOR=115200\n"
        "BITS_CONTADOR=5\nPARIDAD_CONTADOR=Marca\nSTOP_CONTADOR=1.5\nCONEXION=3\nNUMERO=600 123\n"
        "MODEM_INIT=\"\"AT&F\"\"\nHOST=h.example\nHOST_PORT=40001\nFECHA_INICIO=2000/01/01\n"
        "FECHA_FIN=2016/03/01\nINTERVALO=0\nTipo_Salida=2\nLOGSCREEN=0\nLOGDISK=0\nMINIMIZAR=1\n"
        "RUTA=" +
        s.Ruta +
        "\nSSH_HOST=ssh.example\nSSH_PORT=2222\nSSH_LOGIN=op\nSSH_PASS=*\n"
        "DEST_HOST=db\nDEST_PORT=3307\nLIST_PORT=13306\nHABILITA_TUNEL=1\nHOST_NAME=H\n"
        "DB_NAME=DBñ\nUSER_NAME=U\nPASSW=*\nPUERTO=3308\n";
    EXPECT_EQ(masked(s.IniFileName), expected);

    w->ApplySettings(start);
    sqlForm->SetSettings({});
    for (int i = 0; i < 2; ++i) {
        DialogAnswers load({s.IniFileName.c_str()});
        w->BitBtn_LoadClick();
        ASSERT_EQ(load.given, 1u);  // the file dialog shown and answered
    }
    EXPECT_EQ(w->Settings(), s);
    // The boxes show the texts as typed.
    EXPECT_EQ(w->RUTA.text().toStdString() + "|" + sqlForm->DATA_BASE->text().toStdString(),
              s.Ruta + "|" + db.DATA_BASE);
    EXPECT_EQ(sqlForm->Settings().SSH_PASS + "|" + sqlForm->PASSWORD->text().toStdString(),
              db.SSH_PASS + "|");
    EXPECT_TRUE(w->windowTitle().endsWith(QString::fromStdString("   -   " + s.IniFileName)));
    KeyStore store(w->KeyStorePath);
    ASSERT_TRUE(store.openKey(std::string(IniRecordKey), false));
    EXPECT_EQ(store.readString("INI"), s.IniFileName);
    ASSERT_TRUE(w->Save_data(dir + "/again.ini"));
    EXPECT_EQ(masked(dir + "/again.ini"), expected);
}

// Handles the window's events until done() holds, at most 60 s.
bool eventsUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || std::chrono::steady_clock::now() > end) loop.quit();
    });
    poll.start(20);
    loop.exec();
    return done();
}

// A file dialog is answered with its file however the answer meets it: here
// shown and active, its name box with the focus, which keeps its text against
// selectFile().
TEST_F(ConfigWindow, FileDialogWithItsNameBoxFocusedIsAnsweredWithTheFile) {
    const std::string file = dir + "/focused.ini";
    std::ofstream(file) << "[MAIN]\n";
    QFileDialog dialog(w.get());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.open();
    dialog.activateWindow();
    const QLineEdit* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(eventsUntil([&] { return name->hasFocus(); }));
    DialogAnswers answer({file.c_str()});
    ASSERT_TRUE(eventsUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedFiles().join('|').toStdString(), file);
}

// A reading through "LEER AHORA" leaves nothing of its run alive once the
// window is ready for the next one: not the run object, not its thread
// object, which holds the meter records until it hands each one over. A
// reference left behind in a callback would keep a run per reading.
TEST_F(ConfigWindow, ReadingLeavesNoObjectOfItsRunAlive) {
    sim::SimConfig config;
    config.replyDelayMs = 0;
    for (int link : {101, 102})
        config.meters.push_back({.linkAddress = link, .password = 7, .faults = {}});
    sim::MeterSim sim(config);
    WindowSettings s = w->Settings();
    s.Grid = {s.Grid[0], {"101", "1", "7", "", ""}, {"102", "1", "7", "", ""}};
    s.Conexion = LinkTcp, s.Host = "127.0.0.1", s.HostPort = std::to_string(sim.listenTcp());
    s.InterAsdu = 0, s.Ruta = dir;
    w->ApplySettings(s);

    w->BitBtn2.click();
    ASSERT_TRUE(eventsUntil([&] { return w->Conta != nullptr; }));
    const std::weak_ptr<TContador_IP> thread = w->Conta->Thread;
    ASSERT_TRUE(eventsUntil([&] { return w->BitBtn2.isEnabled(); }));
    const GridRows grid = w->GridContents();
    EXPECT_EQ(grid[1][4] + "|" + grid[2][4], "(6) LECTURA CORRECTA|(6) LECTURA CORRECTA");
    EXPECT_EQ(w->Conta.get(), nullptr);
    EXPECT_TRUE(thread.expired());
}

// The add, remove and remove-all buttons through their dialogs.
TEST_F(ConfigWindow, MeterDialogsAddRemoveAndEmptyTheList) {
    DialogAnswers d({nullptr, "12", "", "", "OPC", "13", "2", "-1", "13", "", "", "", "12", "13"});
    for (int i = 0; i < 4; ++i) w->AGREGAR_CONTADOR21.click();
    EXPECT_EQ(GridCommaText(w->GridContents()), "12,1,1,OPC,13,1,1,");
    w->QUITAR_CONTADOR21.click();
    EXPECT_EQ(w->GridContents()[1], (GridRow{"13", "1", "1", "", ""}));
    w->QUITAR_CONTADOR21.click();  // the last one: the header row alone, no empty meter saved
    w->HOST.setText("127.0.0.1");  // a link a run can start with
    ASSERT_TRUE(w->Grid_contadores.rowCount() == 0 && w->Save_data(dir + "/none.ini"));
    EXPECT_NE(test::ReadFile(dir + "/none.ini").find("CONTADORES=\n"), std::string::npos);
    w->BitBtn3.click();  // "QUITAR TODOS": the header row and one empty row
    EXPECT_EQ(w->GridContents(), (GridRows{w->GridContents()[0], GridRow{}}));
    EXPECT_EQ(d.boxes.size() == 7 ? d.boxes[0] : "", "DATOS INGRESADOS SON ERRONEOS");
    // A text refused is named with its field.
    EXPECT_EQ(
        d.boxes.size() == 7 ? d.boxes[2] : "",
        "DATOS INGRESADOS SON ERRONEOS\n\nLA CONTRASENA NO CABE EN LA TRAMA (0 A 2147483647)");
}

// What the window is given from outside its controls: a date, index or item
// that no control can show leaves that control as it was.
TEST_F(MainWindow, ControlsHoldOnlyWhatTheyCanShow) {
    WindowSettings s = w->Settings();
    const WindowSettings before = s;
    s.FechaInicio = NullDate, s.FechaFin = std::chrono::year(2100) / 1 / 1, s.Intervalo = -1;
    s.Conexion = -1, s.TipoSalida = 3, s.PortIndex = 30, s.BaudText = "96000";
    w->ApplySettings(s);
    EXPECT_EQ(w->Settings(), before);
    w->FECHA_INICIO.setDate(QDate(1999, 12, 31));
    w->FECHA_FIN.setDate(QDate(2100, 1, 1));
    EXPECT_EQ(std::pair(w->FECHA_INICIO.date(), w->FECHA_FIN.date()),
              std::pair(QDate(2000, 1, 1), QDate(2099, 12, 31)));
}

// LEER AHORA over settings a run cannot start with: no link, the red line
// naming the setting, code 10, and the status file of the run before
// rewritten with the meters not read.
TEST_F(ConfigWindow, ReadNowRefusesWhatARunCannotStartWith) {
    std::ofstream(w->StatusLogPath) << "101;1;7;;(6) LECTURA CORRECTA\r\n";
    WindowSettings s = w->Settings();
    Add_to_Grid(s.Grid, 101, 1, 7, "");
    s.Grid[1][4] = "(6) LECTURA CORRECTA";
    s.Host = "127.0.0.1", s.HostPort = "70000";  // a port as a command line could not give it
    w->ApplySettings(s);
    w->BitBtn2Click();  // refused at the click: no start is armed
    EXPECT_FALSE(w->Delay_start.isActive());
    const std::string why = "ERROR EN HOST_PORT: \"70000\" NO ES UN PUERTO DE 1 A 65535";
    EXPECT_EQ(w->Conta, nullptr);
    EXPECT_TRUE(w->Rx9.toPlainText().contains(QString::fromStdString("  - " + why + "\n")));
    EXPECT_TRUE(w->Rx9.toPlainText().endsWith("   - EXIT CODE: 10"));
    EXPECT_EQ(ExitLine(ProcessExitCode(), ProcessExitReason()), "quorvanta: exit code 10: " + why);
    const std::string notRead = "101;1;7;;(2) ERROR INICIANDO - (" + why + ")\r\n";
    EXPECT_TRUE(test::ReadFile(w->StatusLogPath).ends_with("\r\n" + notRead));
    EXPECT_EQ(w->GridContents()[1][4] + "\r\n", notRead.substr(9));
    EXPECT_TRUE(eventsUntil([&] { return w->BitBtn2.isEnabled(); }));
}

// GUARDA CONFIGURACION saves nothing a run would refuse and says why.
TEST_F(ConfigWindow, SaveRefusesWhatARunOrALoadWouldRefuse) {
    WindowSettings s = w->Settings();
    s.Host = "127.0.0.1", s.HostPort = "70000";
    w->ApplySettings(s);
    const std::string file = dir + "/refused.ini";
    {
        DialogAnswers save({file.c_str()});
        w->BitBtn_Save.click();
        EXPECT_TRUE(save.boxes.empty());  // no word of a save
    }
    EXPECT_TRUE(w->Rx9.toPlainText().endsWith(
        QString::fromStdString("  - ERROR AL GUARDAR LA CONFIGURACION : " + UpperAscii(file) +
                               " - ERROR EN HOST_PORT: \"70000\" NO ES UN PUERTO DE 1 A 65535")));
    // A database port box set from outside the window's own typing.
    s.HostPort = "70";
    w->ApplySettings(s);
    sqlForm->SSH_PORT->setText("ROOT");
    std::string problem;
    EXPECT_FALSE(w->Save_data(file, &problem));
    EXPECT_EQ(problem, "SSH_PORT: \"ROOT\" NO ES UN PUERTO DE 1 A 65535");
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The database window's port boxes: a character that is no digit is refused as
// it is typed; a number that is no port keeps the window open, naming the box.
TEST_F(ConfigWindow, DatabaseWindowKeepsPortsInTheirRange) {
    TSql_Form& f = *sqlForm;
    EXPECT_EQ(f.PortProblem(), "");  // the boxes start with ports
    f.open();
    f.PUERTO->selectAll();
    f.PUERTO->insert("abc");
    EXPECT_EQ(f.PUERTO->text(), "3306");
    EXPECT_EQ(f.AVISO->text(), "EN PUERTO (CAMPO \"PORT\") SOLO SE ADMITE UN PUERTO DE 1 A 65535");
    f.HABILITA_TUNEL->setChecked(true);
    for (const char* typed : {"99999", "0"}) {
        f.SSH_PORT->selectAll();
        f.SSH_PORT->insert(typed);
        for (QPushButton* button : {f.BT_CANCEL, f.Button_OK}) {
            button->click();
            EXPECT_TRUE(f.isVisible()) << typed;
            EXPECT_EQ(f.AVISO->text().toStdString(),
                      "SSH_PORT: \"" + std::string(typed) + "\" NO ES UN PUERTO DE 1 A 65535");
        }
    }
    EXPECT_FALSE(w->Rx9.toPlainText().contains("INICIANDO COMUNICACION"));  // no test made
    f.SSH_PORT->selectAll();
    f.SSH_PORT->insert("65535");
    f.BT_CANCEL->click();
    EXPECT_EQ(std::pair(f.isVisible(), f.result()), std::pair(false, 2));
}

// The code a run ended with keeps its own reason: a file refused after the
// run is not the reason the stderr line gives for that code.
TEST_F(ConfigWindow, ExitCodeKeepsTheReasonOfItsRun) {
    const std::string bad = dir + "/bad.ini";
    std::ofstream(bad) << "[MAIN]\nINTERVALO=7\n";
    PostLog(w->WindowTarget(), kStopLine, colour::Red);
    PostExitCode(w->WindowTarget(), ExitNoMeterRead);
    QCoreApplication::processEvents();
    DialogAnswers load({bad.c_str()});
    w->BitBtn_Load.click();
    EXPECT_NE(LastRedLine().find("INTERVALO: \"7\""), std::string::npos);
    EXPECT_EQ(ExitLine(ProcessExitCode(), ProcessExitReason()),
              "quorvanta: exit code 15: LECTURA INTERRUMPIDA - SE HA PEDIDO DETENER LA LECTURA");
}

// A window with its database window as the program makes them, its files in
// the test's folder.
struct Windows {
    explicit Windows(const std::string& dir) {
        w->KeyStorePath = dir + "/store/QUORVANTA.conf";
        w->LogFilePath = dir + "/window.LOG";
        w->StatusLogPath = dir + "/quorvanta_STATUSLOG.CSV";
    }
    std::unique_ptr<Tremotex> w = std::make_unique<Tremotex>();
    std::unique_ptr<TSql_Form> f = CreateSqlForm(*w);
};

std::vector<std::string> dbTexts(const DbSettings& d) {
    return {d.HOST_NAME, d.DATA_BASE, d.USER_NAME,
            d.PASSWORD,  d.PUERTO,    d.HABILITA_TUNEL ? "1" : "0",
            d.SSH_HOST,  d.SSH_PORT,  d.SSH_LOGIN,
            d.SSH_PASS,  d.DEST_HOST, d.DEST_PORT,
            d.LIST_PORT};
}

// The real program reads with a file loaded by -INI: the link, range, output
// and meters given after it, so that it can read meter-sim's meter (exit 0).
std::unique_ptr<test::Program> readWithIni(const std::string& ini, const std::string& dir,
                                           uint16_t port) {
    std::filesystem::create_directories(dir);
    return std::make_unique<test::Program>(
        test::ProgramCopy(dir), dir,
        std::vector<std::string>{"-INI", ini, "-IP", "127.0.0.1", "-PORT", std::to_string(port),
                                 "-FROM", "2026/06/10", "-TO", "2026/06/10", "-INTERVAL", "D",
                                 "-CSV", dir + "/out", "-METERS", "101-1-7", "-INTERASDUS", "0"},
        std::vector<std::string>{}, dir + "/output.txt");
}

std::unique_ptr<sim::MeterSim> meterSim() {
    sim::SimConfig c;
    c.meters.push_back({101, 1, 7, {}});
    return std::make_unique<sim::MeterSim>(c);
}

// Every control's values and edges, one window a row, set as the operator sets them.
struct Edges {
    int link, port;
    const char *baud, *bits, *parity, *stop, *number, *init, *host, *tcpPort;
    QDate from, to;
    int interval, output;
    bool screen, disk, minimise;
    const char* ruta;  // under the test's folder, or an FTP target
    std::vector<std::tuple<int32_t, int32_t, int32_t, const char*>> meters;
    bool tunnel;
    std::array<const char*, 12> db;  // the boxes from HOSTNAME to LISTENING PORT
};
// clang-format off
const Edges kEdges[] = {
    {LinkSerialDirect, 29, "256000", "5", "Espacio", "1.5", "", "", "", "1", {2000, 1, 1}, {2099, 12, 31}, 0, OutputFolder, false, false, true, "/out a",
     {{1, 0, 1, "CT NORTE-7"}, {65535, 65535, 987654321, ""}}, false,
     {"LOCALHOST", "PRUEBA", "ROOT", "", "1", "PRUEBA", "65535", "ROOT", "", "", "1", "65535"}},
    {LinkGsmModem, 0, "110", "8", "NINGUNA", "2", "+34 600 123 456", "", "", "65535", {2026, 3, 28}, {2026, 3, 29}, 1, OutputFtp, true, true, false,
     "op:secret@127.0.0.1:2121/lecturas/", {{101, 1, 7, "CT-SUR-2"}}, true,
     {"db.example", "lecturas", "op", "db pass", "3307", "ssh.example", "2222", "tun", "ssh pass", "10.0.0.5", "3306", "13306"}},
    {LinkAnalogModem, 1, "9600", "7", "PAR", "1", "5551234", "AT&F E0 V1", "", "40000", {2099, 12, 31}, {2000, 1, 1}, 3, OutputDatabase, true, false, false, "/tmp db",
     {{102, 2, 8, "OPC 102"}}, false,
     {"LOCALHOST", "PRUEBA", "ROOT", "", "3306", "PRUEBA", "22", "ROOT", "", "", "3306", "3306"}},
    {LinkTcp, 0, "9600", "8", "NINGUNA", "1", "", "", "meters.example", "65535", {2000, 1, 1}, {2000, 1, 1}, 2, OutputFolder, false, true, true, "/out",
     {{103, 3, 9, ""}}, false,
     {"LOCALHOST", "PRUEBA", "ROOT", "", "3306", "PRUEBA", "22", "ROOT", "", "", "3306", "3306"}},
};
// clang-format on

void setControls(Tremotex& w, TSql_Form& f, const Edges& e, const std::string& dir) {
    w.CONEXION.SetItemIndex(e.link);
    w.ComboBox1.setCurrentIndex(e.port);
    for (auto [box, text] : {std::pair{&w.BaudContador, e.baud},
                             {&w.BitsContador, e.bits},
                             {&w.ParidadContador, e.parity},
                             {&w.StopContador, e.stop}})
        box->SetText(text);
    w.nro.setText(e.number);
    w.Modem_Init_str.setText(e.init);
    w.HOST.setText(e.host);
    w.PUERTOIP.selectAll();
    w.PUERTOIP.insert(e.tcpPort);
    w.PUERTOIPExit();
    w.FECHA_INICIO.setDate(e.from);
    w.FECHA_FIN.setDate(e.to);
    w.Intervalo.setCurrentIndex(e.interval);
    w.Tipo_Salida.SetItemIndex(e.output);
    w.Log.setChecked(e.screen);
    w.LOG_FILE.setChecked(e.disk);
    w.MINIMIZAR.setChecked(e.minimise);
    w.RUTA.setText(QString::fromStdString(e.output == OutputFtp ? e.ruta : dir + e.ruta));
    w.Quitar_todo();
    for (const auto& [link, point, password, opc] : e.meters)
        w.Add_to_Grid(link, point, password, opc);
    f.HABILITA_TUNEL->setChecked(e.tunnel);
    QLineEdit* boxes[] = {f.HOST_NAME, f.DATA_BASE, f.USER_NAME, f.PASSWORD,
                          f.PUERTO,    f.SSH_HOST,  f.SSH_PORT,  f.SSH_LOGIN,
                          f.SSH_PASS,  f.DEST_HOST, f.DEST_PORT, f.LIST_PORT};
    for (std::size_t i = 0; i < std::size(boxes); ++i) {
        boxes[i]->selectAll();
        boxes[i]->insert(e.db[i]);  // typed: each box's own check applies
    }
}

// Each row saved by GUARDA CONFIGURACION gives the same settings of both
// windows back through LEER CONFIGURACION and through -INI, and the program
// itself takes the file with -INI and reads.
TEST_F(ConfigWindow, EveryControlsEdgesComeBackThroughTheLoadButtonAndIni) {
    std::vector<std::unique_ptr<sim::MeterSim>> sims;
    std::vector<std::unique_ptr<test::Program>> runs;
    for (std::size_t n = 0; n < std::size(kEdges); ++n) {
        SCOPED_TRACE(n);
        const std::string file = dir + "/edges " + std::to_string(n) + ".ini";
        Windows a(dir);
        setControls(*a.w, *a.f, kEdges[n], dir);
        {
            DialogAnswers save({file.c_str()});
            a.w->BitBtn_Save.click();
            EXPECT_TRUE(save.boxes.size() == 1 && save.boxes[0].starts_with("Se han guardado"));
        }
        const WindowSettings saved = a.w->Settings();
        EXPECT_EQ(std::tuple(saved.Conexion, saved.HostPort, FormatDateYmd(saved.FechaFin)),
                  std::tuple(kEdges[n].link, std::string(kEdges[n].tcpPort),
                             kEdges[n].to.toString("yyyy/MM/dd").toStdString()));

        Windows b(dir);
        {
            DialogAnswers load({file.c_str()});
            b.w->BitBtn_Load.click();
        }
        EXPECT_EQ(b.w->Settings(), saved);
        EXPECT_EQ(dbTexts(b.f->Settings()), dbTexts(a.f->Settings()));
        EXPECT_EQ(b.w->Rx9.toPlainText(), "");  // nothing refused

        Windows c(dir);
        c.w->ArgumentsFrom({"quorvanta", "-INI", file, "-NOSTART"});
        WindowSettings viaIni = saved;
        viaIni.AutoMinimize = viaIni.AutoClose = true;
        EXPECT_EQ(c.w->Settings(), viaIni);
        EXPECT_EQ(dbTexts(c.f->Settings()), dbTexts(a.f->Settings()));
        EXPECT_EQ(ProcessExitCode(), 1);  // not refused

        sims.push_back(meterSim());
        runs.push_back(
            readWithIni(file, dir + "/run" + std::to_string(n), sims.back()->listenTcp()));
    }
    for (std::size_t n = 0; n < runs.size(); ++n)
        EXPECT_EQ(runs[n]->Wait(std::chrono::seconds(120)), 0)
            << n << ": " << test::ReadFile(dir + "/run" + std::to_string(n) + "/output.txt");
}

// Each value a configuration file cannot hold, put into a file the window
// saved: LEER CONFIGURACION says it in the red line that -INI stops with (exit
// 10), and every control keeps what it held.
TEST_F(ConfigWindow, EveryRefusedKeyIsRefusedAlikeByIniAndByTheLoadButton) {
    // clang-format off
    const std::pair<std::string, std::string> rows[] = {
        {"FECHA_INICIO", "2026-03-29"}, {"FECHA_FIN", "2026/13/45"}, {"FECHA_FIN", "1999/12/31"},
        {"HOST_PORT", "7x"}, {"HOST_PORT", "70000"}, {"INTERVALO", "7"}, {"INTERVALO", "-1"},
        {"CONEXION", "-1"}, {"CONEXION", "22"}, {"CONEXION", "2 ; TCP"}, {"Tipo_Salida", "3"},
        {"PORT", "31"}, {"BAUD_CONTADOR", "96000"}, {"BITS_CONTADOR", "9"},
        {"PARIDAD_CONTADOR", "PARX"}, {"STOP_CONTADOR", "3"}, {"LOGSCREEN", "x"},
        {"LOGDISK", "si"}, {"MINIMIZAR", "yes"}, {"CONTADORES", "101,x,7,"},
        {"CONTADORES", "65637,1,1,\"\""}, {"SSH_PORT", "99999"}, {"DEST_PORT", "0"},
        {"LIST_PORT", "abc"}, {"PUERTO", "abc"}, {"HABILITA_TUNEL", "on"}};
    // clang-format on
    w->RUTA.setText(QString::fromStdString(dir + "/out"));
    w->HOST.setText("127.0.0.1");
    w->Add_to_Grid(101, 1, 7, "");
    ASSERT_TRUE(w->Save_data(dir + "/good.ini"));
    const std::string good = test::ReadFile(dir + "/good.ini");
    const WindowSettings before = w->Settings();
    const DbSettings dbBefore = sqlForm->Settings();
    const auto sim = meterSim();
    const uint16_t port = sim->listenTcp();
    std::vector<std::string> notRefused;
    // The stderr line expected, the program's output, the program.
    std::vector<std::tuple<std::string, std::string, std::unique_ptr<test::Program>>> runs;
    for (std::size_t n = 0; n < std::size(rows); ++n) {
        const auto& [key, value] = rows[n];
        SCOPED_TRACE(key + "=" + value);
        const std::string file = dir + "/bad " + std::to_string(n) + ".ini";
        std::ofstream(file) << std::regex_replace(good, std::regex("\n" + key + "=[^\n]*"),
                                                  "\n" + key + "=" + value);
        w->ApplySettings(before);
        sqlForm->SetSettings(dbBefore);
        w->BitBt_ClearClick();
        DialogAnswers load({file.c_str()});
        w->BitBtn_Load.click();
        if (w->Rx9.toPlainText().isEmpty()) {
            notRefused.push_back(key + "=" + value);
            continue;
        }
        EXPECT_EQ(w->Rx9.document()->blockCount(), 1);
        EXPECT_NE(LastRedLine().find(key + ": "), std::string::npos) << LastRedLine();
        WindowSettings kept = before;
        kept.IniFileName = file;
        EXPECT_EQ(w->Settings(), kept);
        EXPECT_EQ(dbTexts(sqlForm->Settings()), dbTexts(dbBefore));
        const std::string run = dir + "/run" + std::to_string(n);
        runs.emplace_back(ExitLine(ExitInitFailed, LastRedLine()) + "\n", run + "/output.txt",
                          readWithIni(file, run, port));
    }
    for (auto& [expected, output, program] : runs) {
        EXPECT_EQ(program->Wait(std::chrono::seconds(120)), ExitInitFailed) << expected;
        EXPECT_EQ(test::ReadFile(output), expected);
    }
    EXPECT_TRUE(notRefused.empty())
        << "not refused when the file is loaded: " << ::testing::PrintToString(notRefused);
}

// ---------------------------------------------------------------- a run's own settings and outputs

// A window reading meter-sim's meters over TCP, its files in the test's folder.
class RunWindow : public ConfigWindow {
  protected:
    void SetUp() override {
        ConfigWindow::SetUp();
        sim::SimConfig config;
        config.replyDelayMs = 0;
        for (int link : {101, 102, 103})
            config.meters.push_back({.linkAddress = link, .password = 7, .faults = {}});
        sim = std::make_unique<sim::MeterSim>(config);
        s = w->Settings();
        s.Conexion = LinkTcp, s.Host = "127.0.0.1", s.HostPort = std::to_string(sim->listenTcp());
        s.InterAsdu = 0, s.Ruta = dir + "/out";
        std::filesystem::create_directories(s.Ruta);
    }
    void Meters(std::initializer_list<const char*> links) {
        s.Grid.resize(1);
        for (const char* link : links)
            s.Grid.push_back({link, "1", "7", "OPC" + std::string(link), ""});
    }
    // LEER AHORA, and the events until the window is ready for the next run
    // with no upload running.
    void Read() {
        w->ApplySettings(s);
        w->BitBtn2.click();
        ASSERT_TRUE(eventsUntil([&] { return w->BitBtn2.isEnabled() && w->Uploads.Count() == 0; }));
    }
    std::vector<std::string> StatusLines() const {
        std::vector<std::string> lines;
        const std::string text = test::ReadFile(w->StatusLogPath);
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos;
             at = end + 2)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }
    std::vector<QWidget*> RunControls() {
        return {&w->RANGO,        &w->FECHA_INICIO, &w->Intervalo,          &w->Tipo_Salida,
                &w->BitBtn_Load,  &w->BitBtn_Save,  &w->AGREGAR_CONTADOR21, &w->QUITAR_CONTADOR21,
                &w->BitBtn3,      &w->RUTA,         &w->sel_carpeta,        &w->BitBtn_SQL,
                &w->CONEXION,     &w->HOST,         &w->PUERTOIP,           &w->ComboBox1,
                &w->BaudContador, &w->nro,          &w->Modem_Init_str};
    }
    std::unique_ptr<sim::MeterSim> sim;
    WindowSettings s;
    const std::string header =
        "DIRECCION DE ENLACE;PUNTO DE MEDIDA;CONTRASEÑA;CODIGO OPC ( OPCIONAL );ESTADO";
};

// From the click on nothing changes what the run reads and where it writes:
// every control a run uses is locked at once, and what the controls are made
// to show meanwhile (another folder, output and meter) does not reach the
// run, its files or its status file. The status file is UTF-8 throughout.
TEST_F(RunWindow, ReadNowLocksAtTheClickAndTheRunKeepsItsCopy) {
    Meters({"101"});
    w->ApplySettings(s);
    w->BitBtn2.click();
    EXPECT_TRUE(w->Delay_start.isActive());
    EXPECT_EQ(w->Conta, nullptr);  // the run itself starts 500 ms later
    for (QWidget* c : RunControls()) EXPECT_FALSE(c->isEnabled()) << c->metaObject()->className();
    {
        const std::string other = dir + "/other.ini";
        std::ofstream(other) << "[MAIN]\nRUTA=" << dir << "/other\nCONTADORES=102,1,7,\n";
        DialogAnswers load({other.c_str()});
        w->BitBtn_Load.click();  // locked: no dialog, nothing loaded
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(SettingText(w->RUTA.text()), s.Ruta);
    WindowSettings shown = s;  // the controls made to show other settings
    shown.Ruta = dir + "/other", shown.TipoSalida = OutputFtp;
    shown.Grid = {s.Grid[0], {"102", "1", "7", "", ""}};
    w->ApplySettings(shown);
    ASSERT_TRUE(eventsUntil([&] { return w->BitBtn2.isEnabled(); }));

    const std::string file = CsvFileName(101, LocalToday());
    EXPECT_TRUE(std::filesystem::exists(s.Ruta + "/" + file));
    EXPECT_FALSE(std::filesystem::exists(dir + "/other"));
    EXPECT_FALSE(std::filesystem::exists(file));  // nothing for an FTP upload
    EXPECT_EQ(StatusLines(),
              (std::vector<std::string>{header, "101;1;7;OPC101;(6) LECTURA CORRECTA"}));
    EXPECT_EQ(w->GridContents()[1][4], "");  // the row shown is not the run's meter
    EXPECT_EQ(ProcessExitCode(), 0);
    for (QWidget* c : RunControls()) EXPECT_TRUE(c->isEnabled()) << c->metaObject()->className();
}

// A run refused at the click arms no start, gives the controls back, and
// writes a status file of the header alone when there are no meters.
TEST_F(RunWindow, RefusedAtTheClickUnlocksAndWritesNoRowWithoutMeters) {
    std::ofstream(w->StatusLogPath) << "101;1;7;;(6) LECTURA CORRECTA\r\n";
    s.Host = "";
    w->ApplySettings(s);
    w->BitBtn2.click();
    EXPECT_FALSE(w->Delay_start.isActive());
    EXPECT_EQ(StatusLines(), std::vector<std::string>{header});
    ASSERT_TRUE(eventsUntil([&] { return w->BitBtn2.isEnabled(); }));
    for (QWidget* c : RunControls()) EXPECT_TRUE(c->isEnabled()) << c->metaObject()->className();
    EXPECT_EQ(ProcessExitCode(), ExitInitFailed);
}

// A meter read whose output failed does not stand as read: its row names the
// output and why, in the grid and the status file; the log says it, the code
// is 16 and its reason the first such meter of the list. A file that cannot
// be written, an FTP upload and a database upload, each against the settings
// the run was checked with.
TEST_F(RunWindow, MeterWhoseOutputFailedIsNamedInGridStatusFileAndExitCode) {
    const std::string failed = "(7) LEIDO, SALIDA FALLIDA - ";
    const auto status = [&](std::size_t row) {
        const std::vector<std::string> lines = StatusLines();
        return row < lines.size() ? lines[row] : std::string();
    };
    // The files of 101 and 103 cannot be made: their names (and the names
    // beside them) are folders.
    for (int link : {101, 103})
        for (const char* suffix : {"", "(1)"})
            std::filesystem::create_directories(s.Ruta + "/" + CsvFileName(link, LocalToday()) +
                                                suffix + "/x");
    Meters({"101", "102", "103"});
    Read();
    const std::string reason = "ERROR AL CREAR EL FICHERO LOCAL DE SALIDA DE DATOS : " + s.Ruta +
                               "/" + CsvFileName(101, LocalToday()) + " - Is a directory";
    EXPECT_EQ(status(1), "101;1;7;OPC101;" + failed + "FICHERO CSV: " + reason);
    EXPECT_EQ(status(2), "102;1;7;OPC102;(6) LECTURA CORRECTA");
    EXPECT_TRUE(status(3).starts_with("103;1;7;OPC103;" + failed + "FICHERO CSV: ")) << status(3);
    const GridRows grid = w->GridContents();
    EXPECT_EQ(grid[1][4], failed + "FICHERO CSV: " + reason);
    EXPECT_EQ(grid[2][4], "(6) LECTURA CORRECTA");
    EXPECT_EQ(ExitLine(ProcessExitCode(), ProcessExitReason()),
              "quorvanta: exit code 16: SALIDA FALLIDA DEL CONTADOR 101 - FICHERO CSV: " + reason);
    EXPECT_TRUE(w->Rx9.toPlainText().contains(" - EXIT CODE: 16\n"));
    EXPECT_TRUE(w->Rx9.toPlainText().contains("SALIDA FALLIDA DEL CONTADOR 103 - FICHERO CSV"));

    // FTP to a port where nothing listens: the uploads end after the run, and
    // the status file written then says so. The local files stay in the
    // current folder.
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::create_directories(dir + "/cwd");
    std::filesystem::current_path(dir + "/cwd");
    const std::string closed = std::to_string(test::LoopbackListener().port());
    s.TipoSalida = OutputFtp, s.Ruta = "u:p@127.0.0.1:" + closed + "/x/";
    Meters({"101", "102"});
    Read();
    std::filesystem::current_path(cwd);
    for (std::size_t row : {1, 2}) {
        EXPECT_TRUE(status(row).find(";" + failed + "FTP: ") != std::string::npos) << status(row);
        EXPECT_EQ(w->GridContents()[row][4], status(row).substr(status(row).rfind(';') + 1));
    }
    EXPECT_TRUE(ProcessExitReason().starts_with("SALIDA FALLIDA DEL CONTADOR 101 - FTP: "))
        << ProcessExitReason();
    const QString pane = w->Rx9.toPlainText();
    EXPECT_EQ(pane.mid(pane.lastIndexOf("EXIT CODE: "), 13), "EXIT CODE: 16");

    // The database: the run's settings name a server where nothing listens;
    // the box changed after the click names another, which the run never uses.
    DbSettings db;
    db.HOST_NAME = "127.0.0.1", db.PUERTO = closed;
    sqlForm->SetSettings(db);
    s.TipoSalida = OutputDatabase, s.Ruta = dir + "/db";
    Meters({"101"});
    w->ApplySettings(s);
    w->BitBtn2.click();
    sqlForm->HOST_NAME->setText("changed.invalid");
    ASSERT_TRUE(eventsUntil([&] { return w->BitBtn2.isEnabled() && w->Uploads.Count() == 0; }));
    EXPECT_TRUE(status(1).starts_with("101;1;7;OPC101;" + failed + "BASE DE DATOS: ")) << status(1);
    EXPECT_EQ(UpperAscii(status(1)).find("INVALID"), std::string::npos) << status(1);
    EXPECT_EQ(ProcessExitCode(), ExitOutputLost);
}

// A status longer than its cell stays in it: the OPC and password cells
// beside it show none of it, and the status cell shows its start.
TEST_F(RunWindow, LongStatusIsClippedToItsCell) {
    w->SetGridContents({w->GridContents()[0], {"101", "1", "7", "", std::string(300, 'W')}});
    w->resize(2400, 400);  // every column in view
    w->show();
    QApplication::processEvents();
    QTableWidget& grid = w->Grid_contadores;
    const QImage image = grid.grab().toImage();
    const QPoint origin = grid.viewport()->mapTo(&grid, QPoint(0, 0));
    const auto blackIn = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += image.pixelColor(x, y) == Qt::black;
        return n;
    };
    const QRect status = grid.visualItemRect(grid.item(0, 4)).translated(origin);
    ASSERT_LT(status.right(), image.width());
    for (int c : {2, 3}) {
        const QRect cell = grid.visualItemRect(grid.item(0, c)).translated(origin);
        // Inside the cell's grid lines: its own text (the password) aside.
        const QRect inside = c == 3 ? cell.adjusted(1, 1, -2, -2)
                                    : QRect(cell.left() + 1, cell.top() + 1, 8, cell.height() - 3);
        EXPECT_EQ(blackIn(inside), 0) << c;
    }
    EXPECT_GT(blackIn(QRect(status.left(), status.top(), 40, status.height())), 0);
}

// The add dialog takes what the meter list takes (link and point 0 to 65535,
// password 0 to 2147483647) and checks the list as it would become, as every
// other source of meters is checked: a code that would be another meter's name
// in the database or holds a control character adds nothing. Re-adding a meter
// under its own link address replaces it, its code in another case too.
TEST_F(ConfigWindow, AddDialogTakesWhatTheListTakesOneNameAMeter) {
    DialogAnswers d({"0",     "65535", "2147483647", "Pinar-2",    // the widest fields
                     "65535", "0",     "100000",     "x",          //
                     "7",     "1",     "1",          " PINAR-2 ",  // another meter's name
                     "0",     "1",     "1",          "pinar-2",    // the same meter again
                     "8",     "1",     "1",          "A\tB",       // a control character
                     "65536"});
    for (int i = 0; i < 6; ++i) w->AGREGAR_CONTADOR21.click();
    EXPECT_EQ(GridCommaText(w->GridContents()), "0,1,1,pinar-2,65535,0,100000,x");
    const std::string refused = "DATOS INGRESADOS SON ERRONEOS\n\n";
    const std::vector<std::string> boxes = {
        "confirm",
        "confirm",
        refused +
            "ERROR EN EL CONTADOR 7: CODIGO OPC REPETIDO: \"0-65535-****-Pinar-2\" Y "
            "\"7-1-****-PINAR-2\" SON UN SOLO NOMBRE, \"PINAR-2\", EN LA BASE DE DATOS (NO "
            "DISTINGUE MAYUSCULAS, ACENTOS NI ESPACIOS A LOS LADOS)",
        "confirm",
        refused + "ERROR EN EL CONTADOR 8: EL CODIGO OPC \"A\\x09B\" LLEVA UN CARACTER DE CONTROL",
        refused + "LA DIRECCION DE ENLACE \"65536\" NO CABE EN LA TRAMA (0 A 65535)",
    };
    ASSERT_EQ(d.boxes.size(), boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i] == "confirm")
            EXPECT_TRUE(d.boxes[i].starts_with("Esta seguro que desea agregar")) << d.boxes[i];
        else
            EXPECT_EQ(d.boxes[i], boxes[i]);
    }
}

// LEER AHORA over a list whose codes would merge in the database or write
// lines of their own, and, with the database output, over a meter without a
// name and database settings that cannot work: refused before any call, code
// 10, the red line naming the meter or key.
TEST_F(ConfigWindow, ReadNowRefusesMergingNamesAndDatabaseSettingsBeforeAnyCall) {
    const auto sim = meterSim();
    WindowSettings s = w->Settings();
    s.Host = "127.0.0.1", s.HostPort = std::to_string(sim->listenTcp()), s.Ruta = dir;
    DbSettings tunnel;
    tunnel.HABILITA_TUNEL = true, tunnel.SSH_HOST = "127.0.0.1", tunnel.SSH_LOGIN = "";
    DbSettings undecoded;
    undecoded.PASSWORD = PasswordDecodeFailure;
    const struct {
        GridRows meters;
        int output;
        DbSettings db;
        std::string named;
    } rows[] = {
        {{{"101", "1", "7", "Pinar-2", ""}, {"102", "2", "7", "PINAR-2", ""}},
         OutputFolder,
         {},
         "ERROR EN EL CONTADOR 102: CODIGO OPC REPETIDO: \"101-1-****-Pinar-2\" Y "
         "\"102-2-****-PINAR-2\""},
        {{{"101", "1", "7", "A\nB", ""}},
         OutputFolder,
         {},
         "ERROR EN EL CONTADOR 101: EL CODIGO OPC \"A\\x0AB\" LLEVA UN CARACTER DE CONTROL"},
        {{{"101", "1", "7", " ", ""}},
         OutputDatabase,
         {},
         "ERROR EN EL CONTADOR 101: SIN CODIGO OPC"},
        {{{"101", "1", "7", "M1", ""}},
         OutputDatabase,
         undecoded,
         "ERROR EN LA BASE DE DATOS: LA CLAVE PASSW DEL FICHERO"},
        {{{"101", "1", "7", "M1", ""}},
         OutputDatabase,
         tunnel,
         "ERROR EN LA BASE DE DATOS: SSH_LOGIN: \"\" ESTA VACIO"},
    };
    for (const auto& row : rows) {
        s.Grid = {s.Grid[0]};
        s.Grid.insert(s.Grid.end(), row.meters.begin(), row.meters.end());
        s.TipoSalida = row.output;
        w->ApplySettings(s);
        sqlForm->SetSettings(row.db);
        w->BitBtn2Click();
        w->Delay_startTimer();
        EXPECT_EQ(w->Conta, nullptr) << row.named;
        EXPECT_TRUE(
            w->Rx9.toPlainText().contains(QString::fromStdString("  - " + UpperAscii(row.named))))
            << row.named << "\n"
            << w->Rx9.toPlainText().toStdString();
        // The reason as written, for the stderr line.
        EXPECT_EQ(ProcessExitCode(), ExitInitFailed);
        EXPECT_TRUE(ProcessExitReason().starts_with(row.named)) << ProcessExitReason();
    }
    // The same window reads once the list and settings can work.
    s.Grid = {s.Grid[0], {"101", "1", "7", "M1", ""}};
    s.TipoSalida = OutputFolder;
    w->ApplySettings(s);
    w->BitBtn2Click();
    w->Delay_startTimer();
    EXPECT_NE(w->Conta, nullptr);
    ASSERT_TRUE(eventsUntil([&] { return w->BitBtn2.isEnabled(); }));
    EXPECT_EQ(sim->connectionsAccepted(), 1u);
}

// ---- A configuration file means one thing, and the window saves back what -INI takes.

// LEER CONFIGURACION over a file that means two things or names a key nothing
// reads: the red line -INI stops with, and no control changes; over a refused
// meter list: none of its meters; a check box takes any whole number.
TEST_F(ConfigWindow, LoadButtonTakesNothingOfAFileThatMeansTwoThings) {
    w->HOST.setText("before");
    w->Add_to_Grid(7, 1, 1, "");
    sqlForm->PUERTO->setText("3310");
    const WindowSettings before = w->Settings();
    const DbSettings dbBefore = sqlForm->Settings();
    const struct {
        std::string text, why;
        bool whole;  // nothing of the file taken
    } rows[] = {
        {"[MAIN]\nHOST=a\nPUERTO=3307\nhost=b\n", "CLAVE HOST REPETIDA EN [MAIN]: \"a\" Y \"b\"",
         true},
        {"[MAIN]\nCONTADORES=101,1,7,\n[X]\n[MAIN]\nCONTADORES=102,2,22,\n",
         "CLAVE CONTADORES REPETIDA EN [MAIN]: \"101,1,****,\" Y \"102,2,****,\"", true},
        {"[MAIN]\nPUERTO=3307\nRUTTA=/srv\n", "CLAVE RUTTA DESCONOCIDA EN [MAIN]", true},
        {"[MAIN]\nHOST=before\nLOGDISK=0\nCONTADORES=102,2,22,,103,x,7,\n",
         "CONTADORES: ENTRADA \"****,****,****,\" NO ES ENLACE,PUNTO,CONTRASENA,OPC", false},
        {"[MAIN]\nHOST=before\nLOGDISK=si\n", "LOGDISK: \"si\" NO ES UN NUMERO ENTERO", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const std::string file = dir + "/two.ini";
        std::ofstream(file, std::ios::trunc) << r.text;
        w->ApplySettings(before);
        sqlForm->SetSettings(dbBefore);
        w->BitBt_ClearClick();
        DialogAnswers load({file.c_str()});
        w->BitBtn_Load.click();
        EXPECT_EQ(w->Rx9.document()->blockCount(), 1);
        EXPECT_EQ(LastRedLine(), "ERROR EN INIFILE " + file + ": " + r.why);
        const WindowSettings now = w->Settings();
        EXPECT_EQ(MeterLinkTexts(now.Grid), (std::vector<std::string>{"7"}));
        EXPECT_EQ(now.LogDisk, before.LogDisk);
        WindowSettings kept = before;
        kept.IniFileName = file;
        if (r.whole) {
            EXPECT_EQ(now, kept);
            EXPECT_EQ(dbTexts(sqlForm->Settings()), dbTexts(dbBefore));
        }
    }
    const std::string on = dir + "/on.ini";
    std::ofstream(on) << "[MAIN]\nLOGDISK=2\n";
    DialogAnswers load({on.c_str()});
    w->BitBtn_Load.click();
    EXPECT_TRUE(w->LOG_FILE.isChecked());
}

// One Latin-1 byte in a comment leaves the UTF-8 folder as written; the window
// saves the whole file as UTF-8.
TEST_F(ConfigWindow, StrayLatin1ByteLeavesTheUtf8Lines) {
    const std::string file = dir + "/mixed.ini", folder = dir + "/Campiña";
    std::ofstream(file)
        << "; carpeta de la Campi\xF1\x61\n[MAIN]\nCONEXION=2\nHOST=127.0.0.1\nRUTA=" << folder
        << "\n";
    DialogAnswers load({file.c_str()});
    w->BitBtn_Load.click();
    EXPECT_EQ(w->RUTA.text().toStdString(), folder);
    ASSERT_TRUE(w->Save_data(file));
    const std::string saved = test::ReadFile(file);
    EXPECT_TRUE(IsUtf8(saved));
    EXPECT_TRUE(saved.starts_with("; carpeta de la Campiña\n[MAIN]\n")) << saved;
    EXPECT_NE(saved.find("\nRUTA=" + folder + "\n"), std::string::npos);
}

// Empty port keys are their default ports: shown so, the database window
// closes over them, and GUARDA CONFIGURACION saves back every key of a file
// -INI takes with its meaning (an empty port as the port it stands for; the
// passwords disguised anew).
TEST_F(ConfigWindow, EveryFileIniTakesIsSavedBackWithItsMeaning) {
    std::string sample = test::ReadFile(QV_SAMPLE_INI);
    sample = std::regex_replace(sample, std::regex("\nRUTA=[^\n]*"), "\nRUTA=" + dir);
    const std::string empty =
        "[MAIN]\r\nCONTADORES=101,1,7,\r\nCONEXION=2\r\nHOST=127.0.0.1\r\nHOST_PORT=\r\nRUTA=" +
        dir + "\r\nPUERTO=\r\nSSH_PORT=\r\nDEST_PORT=\r\nLIST_PORT=\r\nHABILITA_TUNEL=1\r\n";
    const std::map<std::string, std::string> ports = {{"HOST_PORT", "40000"},
                                                      {"PUERTO", "3306"},
                                                      {"SSH_PORT", "22"},
                                                      {"DEST_PORT", "3306"},
                                                      {"LIST_PORT", "3306"}};
    for (const std::string& text : {sample, empty}) {
        // A new name each time: saving over a file would ask first.
        const std::string file = dir + "/taken.ini",
                          saved = dir + (text == sample ? "/sample.ini" : "/empty.ini");
        std::ofstream(file, std::ios::trunc) << text;
        Windows a(dir);
        a.w->ArgumentsFrom({"quorvanta", "-INI", file, "-NOSTART"});
        ASSERT_EQ(ProcessExitCode(), 1);  // taken
        if (text == empty) {
            EXPECT_EQ(a.w->PUERTOIP.text(), "40000");
            EXPECT_EQ(std::vector<QString>({a.f->PUERTO->text(), a.f->SSH_PORT->text(),
                                            a.f->DEST_PORT->text(), a.f->LIST_PORT->text()}),
                      std::vector<QString>({"3306", "22", "3306", "3306"}));
        }
        a.f->open();
        a.f->BT_CANCEL->click();
        EXPECT_FALSE(a.f->isVisible()) << a.f->AVISO->text().toStdString();
        {
            DialogAnswers save({saved.c_str()});
            a.w->BitBtn_Save.click();
            EXPECT_TRUE(save.boxes.size() == 1 && save.boxes[0].starts_with("Se han guardado"))
                << LastRedLine();
        }
        const IniFile original = IniFile::fromText(text), back(saved);
        for (const IniFile::Entry& e : original.entries("MAIN")) {
            const std::string now = back.readString("MAIN", e.key, "<none>");
            if (e.key == "CONTADORES")
                EXPECT_EQ(FromCommaText(now), FromCommaText(e.value));
            else if (e.key == "PASSW" || e.key == "SSH_PASS")
                EXPECT_EQ(DecodePWDEx(now), DecodePWDEx(e.value)) << e.key;
            else if (e.value.empty() && ports.contains(e.key))
                EXPECT_EQ(now, ports.at(e.key)) << e.key;
            else
                EXPECT_EQ(now, e.value) << e.key;
        }
        EXPECT_EQ(MainKeysProblem(back), "");
        // Read by -INI, the file saved gives what the file taken gave.
        Windows b(dir);
        b.w->ArgumentsFrom({"quorvanta", "-INI", saved, "-NOSTART"});
        EXPECT_EQ(b.w->Settings(), a.w->Settings());  // both with the saved file's name
        EXPECT_EQ(dbTexts(b.f->Settings()), dbTexts(a.f->Settings()));
    }
}

// A port box refused is named by its key and its label, only while the
// operator can see it; an empty one is its default; the warning goes when the
// window opens again.
TEST_F(ConfigWindow, DatabaseWindowNamesOnlyThePortBoxesShown) {
    TSql_Form& f = *sqlForm;
    w->HOST.setText("127.0.0.1");
    f.open();
    f.PUERTO->setText("0");
    f.BT_CANCEL->click();
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.AVISO->text().toStdString(),
              "PUERTO (CAMPO \"PORT\"): \"0\" NO ES UN PUERTO DE 1 A 65535");
    std::string problem;
    EXPECT_FALSE(w->Save_data(dir + "/x.ini", &problem));
    EXPECT_EQ(problem, "PUERTO (CAMPO \"PORT\"): \"0\" NO ES UN PUERTO DE 1 A 65535");
    f.PUERTO->clear();
    f.HABILITA_TUNEL->setChecked(true);
    f.DEST_PORT->setText("70000");
    f.BT_CANCEL->click();
    EXPECT_EQ(f.AVISO->text().toStdString(),
              "DEST_PORT (CAMPO \"DESTINAT.  PORT\"): \"70000\" NO ES UN PUERTO DE 1 A 65535");
    // With the tunnel off its boxes are hidden: never refused, back to a port.
    f.HABILITA_TUNEL->setChecked(false);
    f.BT_CANCEL->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(std::pair(f.PUERTO->text(), f.DEST_PORT->text()),
              std::pair(QString("3306"), QString("3306")));
    f.open();
    EXPECT_EQ(f.AVISO->text(), "");
    f.BT_CANCEL->click();
}

// Loads `file` through LEER CONFIGURACION.
void loadThroughButton(Tremotex& w, const std::string& file) {
    DialogAnswers answer({file.c_str()});
    w.BitBtn_Load.click();
}

// Files whose keys hold secrets, through LEER CONFIGURACION and, when loaded,
// LEER AHORA: the log pane and the red line show each refusal without the
// secret (an FTP target's password, the modem string, a stored password, a
// meter's password) and with a control character escaped.
TEST_F(ConfigWindow, LoadButtonShowsNoSecretAndNoRawControlCharacter) {
    const std::string main = "[MAIN]\nCONTADORES=101,1,7,\nCONEXION=2\nHOST=127.0.0.1\n";
    // clang-format off
    const std::pair<std::string, std::string> files[] = {
        {main + "Tipo_Salida=1\nRUTA=user:FtpSecret9@127.0.0.1:21/a/\nRUTA=ftp://user:FtpSecret9@127.0.0.1:21/b/\n",
         "CLAVE RUTA REPETIDA EN [MAIN]: \"user:****@127.0.0.1:21/a/\" Y \"ftp://user:****@127.0.0.1:21/b/\""},
        {main + "MODEM_INIT=AT+CPIN=97531\nmodem_init=AT+CPIN=97531\n",
         "CLAVE MODEM_INIT REPETIDA EN [MAIN]: \"****\" Y \"****\""},
        {main + "PASSW=" + EncodePWDEx("DbSecret5") + "\nPASSW=DbSecret5\n", "CLAVE PASSW REPETIDA EN [MAIN]: \"****\" Y \"****\""},
        {main + "SSH_PASS=SshSecret3\nSSH_PASS=\n", "CLAVE SSH_PASS REPETIDA EN [MAIN]: \"****\" Y \"\""},
        {"[MAIN]\nCONTADORES=101,1,8642097,\nCONTADORES=102,1,8642097,\n",
         "CLAVE CONTADORES REPETIDA EN [MAIN]: \"101,1,****,\" Y \"102,1,****,\""},
        {"[MAIN]\nCONTADORES=101,70000,8642097,\n", "ENTRADA \"101,70000,****,\""},
        {main + "HOST_PORT=4000\x01\n", "HOST_PORT: \"4000\\x01\" NO ES UN PUERTO"},
        {main + "Tipo_Salida=0\nRUTA=user:FtpSecret9@nohost/x/\n",
         "ERROR EN LA CARPETA DE SALIDA \"user:****@nohost/x/\""},
        {main + "Tipo_Salida=1\nRUTA=user:FtpSecret9@h\x01:99999/\n",
         "DESTINO FTP NO VALIDO (user:****@h\\x01:99999/): LLEVA UN CARACTER DE CONTROL"},
        {main + "Tipo_Salida=1\nRUTA=ftp\x01user:FtpSecret9@127.0.0.1/\n",
         "DESTINO FTP NO VALIDO (ftp\\x01user:****@127.0.0.1/): LLEVA UN CARACTER DE CONTROL"},
        {"[MAIN]\nCONTADORES=101,1,7,\nCONEXION=2\nHOST=127.0.0.1\x01\n",
         "ERROR EN EL HOST: \"127.0.0.1\\x01\" LLEVA UN CARACTER DE CONTROL"},
    };
    // clang-format on
    const std::string secrets[] = {"FTPSECRET9", "97531",   "DBSECRET5",
                                   "SSHSECRET3", "8642097", UpperAscii(EncodePWDEx("DbSecret5"))};
    const WindowSettings before = w->Settings();
    for (std::size_t n = 0; n < std::size(files); ++n) {
        const auto& [text, says] = files[n];
        SCOPED_TRACE(says);
        const std::string file = dir + "/secret" + std::to_string(n) + ".ini";
        std::ofstream(file, std::ios::binary) << text;
        w->ApplySettings(before);
        w->BitBt_ClearClick();
        loadThroughButton(*w, file);
        ASSERT_EQ(w->Settings().IniFileName, file);
        if (w->Rx9.toPlainText().isEmpty()) {  // loaded: the run's check refuses it
            w->BitBtn2Click();
            w->Delay_start.stop();
        }
        const std::string shown = UpperAscii(w->Rx9.toPlainText().toStdString());
        const std::string red = LastRedLine();
        EXPECT_NE(shown.find(UpperAscii(says)), std::string::npos) << shown;
        EXPECT_NE(red.find(says), std::string::npos) << red;
        for (const std::string& secret : secrets)
            EXPECT_EQ((shown + UpperAscii(red)).find(secret), std::string::npos) << shown << red;
    }
}

}  // namespace
}  // namespace qv

// Qt's font set-up leaves fontconfig's caches allocated at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
