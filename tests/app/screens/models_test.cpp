/*
 * Checks the rules behind the languages and models list and then the screen that shows it. The
 * first tests call the row functions directly on small hand-made catalogues and installed lists.
 * The later ones draw frames through a fixture with its own model folder, find widgets by keys
 * such as "models.remove.deu", and check files, toasts and rows after background jobs end. Files
 * put on disk are seen only once the list is read again, so tests reload after `put`. A job's
 * result is checked after `settle` or `frames_until`, because the work runs outside the drawn
 * frame.
 */
#include "app/screens/models/models.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <imgui_internal.h>
#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/app/screens/models_fixture.hpp"
#include "tests/core/models/zip_fixture.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

CatalogEntry entry(std::string code, std::string name, std::string script) {
  return {std::move(code), std::move(name), std::move(script), {}};
}

// The last flag follows from the source, so the two cannot disagree: "custom" sets it, while
// "pack", "fast" or "mine" leave it false.
InstalledModel model(std::string code, std::string source) {
  const bool custom = source == "custom";
  return {std::move(code), std::move(source), {}, 10, custom};
}

TEST(ModelsRules, SearchTrimsLowerCasesAndLooksAtNameCodeAndScript) {
  const std::vector<CatalogEntry> catalogue = {entry("deu", "German", "Latin"), entry("rus", "Russian", "Cyrillic"),
                                               entry("uzb_cyrl", "Uzbek (Cyrillic)", "Cyrillic"),
                                               entry("script/Latin", "Latin script", "Latin")};
  struct Row {
    std::string search;
    std::vector<std::string> codes;
  };
  // Blank searches keep the whole catalogue in its order. "latin" finds deu by its script, and
  // "man" matches inside "German", so a match may start anywhere in the text. The last row is
  // wrapped in a no-break space and an em space, so trimming has to cover more than ASCII blanks.
  for (const Row& r : {Row{"", {"deu", "rus", "uzb_cyrl", "script/Latin"}},
                       Row{"   ", {"deu", "rus", "uzb_cyrl", "script/Latin"}},
                       Row{"  DEU \t", {"deu"}}, Row{"cyrillic", {"rus", "uzb_cyrl"}},
                       Row{"УЗБ", {}}, Row{"latin", {"deu", "script/Latin"}}, Row{"man", {"deu"}},
                       Row{"\u00A0Rus\u2003", {"rus"}}}) {
    std::vector<std::string> codes;
    for (const CatalogEntry* e : search_rows(catalogue, r.search)) codes.push_back(e->code);
    EXPECT_EQ(codes, r.codes) << "'" << r.search << "'";
  }
}

TEST(ModelsRules, InstalledLookupPrefersTheVariantThenPackThenCustom) {
  // The custom and fast copies of eng stand before its pack copy, so the expected preference
  // cannot come from list order alone.
  const std::vector<InstalledModel> installed = {model("eng", "custom"), model("eng", "fast"), model("eng", "pack"),
                                                 model("rus", "fast"), model("uzb", "custom"), model("kaa", "mine")};
  struct Row {
    std::string code, variant;
    const char* source;  // null: not installed for the variant
  };
  // eng has no best copy, so asking for "best" falls back to the pack. A fast copy never stands in
  // for best, which leaves rus without a match, and the source "mine" is neither the variant, a
  // pack nor custom, so kaa has none either.
  for (const Row& r : {Row{"eng", "fast", "fast"}, Row{"eng", "best", "pack"}, Row{"rus", "best", nullptr},
                       Row{"rus", "fast", "fast"}, Row{"uzb", "best", "custom"}, Row{"kaa", "best", nullptr},
                       Row{"deu", "best", nullptr}}) {
    const InstalledModel* found = lookup_installed_model(installed, r.code, r.variant);
    if (r.source == nullptr) {
      EXPECT_EQ(found, nullptr) << r.code << " " << r.variant;
    } else {
      // A fatal check, because the next line reads through the pointer.
      ASSERT_NE(found, nullptr) << r.code << " " << r.variant;
      EXPECT_EQ(found->source, r.source) << r.code << " " << r.variant;
    }
  }
}

TEST(ModelsRules, RecommendedAndCustomRows) {
  const std::vector<CatalogEntry> catalogue = {entry("eng", "English", "Latin"), entry("rus", "Russian", "Cyrillic"),
                                               entry("uzb", "Uzbek", "Latin")};
  const std::vector<InstalledModel> installed = {model("rus", "best"), model("script/Latin", "pack"),
                                                 model("mine", "custom"), model("uzb", "fast")};
  std::vector<std::string> codes;
  // The result keeps the order of the recommended codes, not the catalogue's: uzb comes before eng
  // although the catalogue lists eng first. uzb is offered because its only copy is fast and the
  // variant asked for is best.
  for (const CatalogEntry* e : recommended_rows({"uzb", "xyz", "rus", "eng"}, catalogue, installed, "best"))
    codes.push_back(e->code);
  EXPECT_EQ(codes, (std::vector<std::string>{"uzb", "eng"}));  // rus installed, xyz unknown
  codes.clear();
  // With "fast" the outcome turns round: uzb now counts as installed, and rus, which has only a
  // best copy, is offered.
  for (const CatalogEntry* e : recommended_rows({"uzb", "rus"}, catalogue, installed, "fast")) codes.push_back(e->code);
  EXPECT_EQ(codes, (std::vector<std::string>{"rus"}));

  codes.clear();
  // Custom rows are the installed models whose code the catalogue lacks, whatever their source:
  // script/Latin comes from a pack and is still listed, while rus and uzb are left out.
  for (const InstalledModel* m : custom_rows(catalogue, installed)) codes.push_back(m->code);
  EXPECT_EQ(codes, (std::vector<std::string>{"script/Latin", "mine"}));
  // With no catalogue to match against, each of the four installed models becomes a custom row.
  EXPECT_EQ(custom_rows({}, installed).size(), installed.size());
}

TEST(ModelsRules, RowStateOrder) {
  const InstalledModel m = model("eng", "best");
  const JobError failure = JobError::failed("x");
  // Everything is set at once and then cleared one flag at a time, so each check shows which state
  // wins over those still set: running, queued, failed, then installed.
  RowDownload all;
  all.running = all.queued = true;
  all.failure = failure;
  EXPECT_EQ(model_row_state(all, &m), ModelRowState::running);
  all.running = false;
  EXPECT_EQ(model_row_state(all, &m), ModelRowState::queued);
  all.queued = false;
  EXPECT_EQ(model_row_state(all, &m), ModelRowState::failed);
  EXPECT_EQ(model_row_state({}, &m), ModelRowState::installed);
  EXPECT_EQ(model_row_state({}, nullptr), ModelRowState::not_installed);
}

using test::ModelsFixture;

TEST(ModelsScreen, FirstShowLoadsThenListsCustomAndCatalogueRows) {
  ModelsFixture f;
  // Nothing is reloaded before this check: the fixture has already shown the screen and waited for
  // its first load.
  ASSERT_EQ(f.screen->catalogue.size(), 164u);
  EXPECT_NE(f.gui.find("models.download.deu"), nullptr);
  f.put("fast/deu.traineddata", std::string(2048, 'd'));
  // The catalogue has no such script, so this pack model has to appear among the custom rows under
  // its full code, folder included.
  f.put("pack/script/Klingon.traineddata");
  f.put("custom/mine.traineddata");
  f.screen->search = "  DEU ";  // custom rows ignore the search
  f.reload();
  EXPECT_NE(f.gui.find("models.download.deu"), nullptr);  // only the fast copy exists
  EXPECT_EQ(f.gui.find("models.download.eng"), nullptr);
  EXPECT_NE(f.gui.find("models.custom_remove.script/Klingon"), nullptr);
  EXPECT_NE(f.gui.find("models.custom_remove.mine"), nullptr);
  // Choosing the other variant is enough to turn deu from missing to installed; the test does not
  // reload the list for it.
  ASSERT_TRUE(f.click("ocr.variant_fast"));
  EXPECT_EQ(f.screen->variant, "fast");
  EXPECT_EQ(f.gui.find("models.download.deu"), nullptr);
  EXPECT_NE(f.gui.find("models.size.deu"), nullptr);
  EXPECT_NE(f.gui.find("models.remove.deu"), nullptr);
}

// The tops of the widgets drawn under `key`, in drawing order.
std::vector<float> tops(const ModelsFixture& f, std::string_view key) {
  std::vector<float> out;
  for (const DrawnWidget& w : f.gui.record.widgets)
    if (w.key == key) out.push_back(w.min.y);
  return out;
}

// A row's Download tooltip opens beside the row's items: it covers no button of its own
// row, nor of the rows above and below it.
TEST(ModelsScreen, ARowsTooltipCoversNoOtherButton) {
  ModelsFixture f;
  const DrawnWidget* download = nullptr;  // the second row's, with rows above and below
  int seen = 0;
  // The count moves only on download keys, since `&&` stops earlier for other widgets, and it
  // passes 2 once, so exactly the second button is kept.
  for (const DrawnWidget& w : f.gui.record.widgets)
    if (w.key.starts_with("models.download.") && ++seen == 2) download = &w;
  ASSERT_NE(download, nullptr);
  // A copy, because the pointer leads into the frame record and more frames are drawn before the
  // values are used.
  const DrawnWidget hovered = *download;
  // Two frames follow the move: ImGui needs one to measure a new self-sizing window before it can
  // show it at its final place.
  f.gui.move_mouse(hovered.centre());
  f.frame();
  f.frame();
  // This is ImGui's internal name for its first tooltip window. A window that is no longer drawn
  // can still be found by name, so `Active` is checked as well.
  ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_TRUE(tip && tip->Active);
  const ImRect shown(tip->Pos, ImVec2(tip->Pos.x + tip->Size.x, tip->Pos.y + tip->Size.y));
  EXPECT_LT(shown.Min.y, hovered.max.y);  // level with the row, not under it
  for (const DrawnWidget& w : f.gui.record.widgets) {
    // The hovered button itself is left out, so the tooltip may touch it but no other widget of
    // the screen.
    if (w.key != hovered.key && w.key.starts_with("models.")) {
      EXPECT_FALSE(shown.Overlaps(ImRect(w.min, w.max))) << "covers " << w.key;
    }
  }
}

// A removal or a download changes a row's state, never where the rows are: in every frame
// until the list is read again, each row is drawn once, where it was. Shown again, the
// recommended section offers what is missing then.
TEST(ModelsScreen, RowsStayInPlaceWhenAModelIsRemovedOrArrives) {
  ModelsFixture f;
  // Another screen, then this one again.
  auto revisit = [&] {
    f.app->nav.current = ScreenId::home;
    f.frame();
    f.app->nav.current = ScreenId::models;
    f.settle();
  };
  // Both are recommended, but deu is installed, so only fra is offered there. The search for deu
  // then hides fra in the list below, and each of the two rows starts out drawn exactly once.
  f.app->recommended_ocr = {"fra", "deu"};
  f.put("best/deu.traineddata");
  f.screen->search = "deu";
  f.reload();
  revisit();
  const std::vector<float> fra = tops(f, "models.download.fra");  // the recommended section
  const std::vector<float> deu = tops(f, "models.remove.deu");    // the list below it
  ASSERT_EQ(fra.size(), 1u);
  ASSERT_EQ(deu.size(), 1u);
  // Each frame: the row of `code` shows one of `states`, once, at `top`.
  auto in_place = [&](std::string_view code, std::vector<std::string> states, float top) {
    // Tops are gathered over all the given states and compared with a list of one, so a row that
    // is missing, doubled or moved by any amount fails alike.
    std::vector<float> seen;
    for (const std::string& state : states)
      for (float y : tops(f, "models." + state + "." + std::string(code))) seen.push_back(y);
    return seen == std::vector<float>{top};
  };
  ASSERT_TRUE(f.click("models.remove.deu"));
  bool kept = true;
  // The condition runs for each frame while the job works, and `kept` stays false after a single
  // miss. Both buttons are allowed because the row may change over in any of these frames.
  ASSERT_TRUE(f.frames_until([&] {
    kept = kept && in_place("deu", {"remove", "download"}, deu[0]) && in_place("fra", {"download"}, fra[0]);
    return !f.busy();
  }));
  f.frame();
  EXPECT_TRUE(kept);
  EXPECT_TRUE(in_place("deu", {"download"}, deu[0]));

  // A download ends: the file is in place and the queue's count of ended downloads moves.
  f.put("best/fra.traineddata");
  // Raising the count by hand stands for a finished download, so no transfer is needed.
  ++f.app->downloads.generation;
  ASSERT_TRUE(f.frames_until([&] {
    kept = kept && in_place("deu", {"download"}, deu[0]) && in_place("fra", {"download", "remove"}, fra[0]);
    return !f.busy();
  }));
  f.frame();
  EXPECT_TRUE(kept);
  EXPECT_TRUE(in_place("fra", {"remove"}, fra[0]));

  revisit();
  // fra is now installed, so the recommended section drops it, and the search still hides it in
  // the list.
  EXPECT_TRUE(tops(f, "models.remove.fra").empty());
  EXPECT_EQ(tops(f, "models.download.deu").size(), 2u);  // recommended, and in the list
}

// A running download's row shows its bar, and the percentage beside it once the size is known.
TEST(ModelsScreen, ARunningDownloadShowsItsPercentageOnceTheSizeIsKnown) {
  struct Case {
    std::uint64_t done, total;
    const char* shown;  // none without a size
  };
  // 1024 of 4096 is 25%. 5000 of 4096 would be about 122% and is held at 100%. A total of 0 means
  // the size is unknown, so no percentage is drawn.
  for (const Case& c : {Case{1024, 4096, "25%"}, Case{5000, 4096, "100%"}, Case{1024, 0, nullptr}}) {
    SCOPED_TRACE(c.total);
    ModelsFixture f;
    f.screen->search = "deu";
    f.reload();
    // The job waits on this promise after its one report, so it is still running while the row is
    // examined.
    std::promise<void> release;
    auto job = spawn_job(f.app->job_runtime, release.get_future().share(),
                         [c](std::shared_future<void> gate, const JobContext& ctx) -> Result<InstalledModel> {
                           ctx.report(c.done, c.total, "German", kProgressDownload);
                           gate.wait();
                           return fail(CoreError::network("stopped"));
                         });
    f.app->downloads.running.emplace(model_key("deu", "best"),
                                     RunningDownload{std::move(job), {"deu", "German", "best", DownloadMode::Download}});
    // The report comes from the job's thread, so frames are drawn until it has arrived.
    ASSERT_TRUE(f.frames_until([&] { return f.app->downloads.running.begin()->second.job.progress.has_value(); }));
    f.frame();
    EXPECT_NE(f.gui.find("models.progress.deu"), nullptr);
    const DrawnWidget* percent = f.gui.find("models.percent.deu");
    if (c.shown == nullptr) {
      EXPECT_EQ(percent, nullptr);
    } else {
      ASSERT_NE(percent, nullptr);
      // The record is compared by size: the widget must be as wide as the expected text in the
      // current font.
      EXPECT_FLOAT_EQ(percent->max.x - percent->min.x, ImGui::CalcTextSize(c.shown).x);  // that text
      EXPECT_LT(percent->max.x, f.gui.find("models.progress.deu")->min.x);
    }
    // The entry is dropped while the job still waits, so its "stopped" error is not collected as a
    // failed download. Only then is the job let go.
    f.app->downloads.running.clear();
    release.set_value();
  }
}

TEST(ModelsScreen, RemoveDeletesTheFileNotifiesAndReloads) {
  ModelsFixture f;
  const fs::path file = f.put("best/deu.traineddata");
  test::put_file(file.string() + ".meta.json", "{}");
  f.screen->search = "deu";
  f.reload();
  ASSERT_TRUE(f.click("models.remove.deu"));
  // The click only starts the removal as a job, so the files are checked after `settle`.
  ASSERT_TRUE(f.screen->model_job);
  f.settle();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.string() + ".meta.json"));
  EXPECT_THAT(f.toasts(), ElementsAre("The language was removed."));
  EXPECT_NE(f.gui.find("models.download.deu"), nullptr);  // the reloaded list
  EXPECT_TRUE(f.screen->installed.empty());
}

TEST(ModelsScreen, WhileAModelJobRunsRemoveIsDisabledAndNothingReplacesIt) {
  ModelsFixture f;
  f.put("best/deu.traineddata");
  f.put("custom/mine.traineddata");
  f.screen->search = "deu";
  f.reload();
  std::promise<void> release;
  // A job that does nothing until released takes the place of a real import, which keeps the
  // screen busy for as long as the test needs.
  f.screen->model_job = spawn_job(f.app->job_runtime, release.get_future().share(),
                                  [](std::shared_future<void> gate, const JobContext&) -> Result<std::vector<InstalledModel>> {
                                    gate.wait();
                                    return std::vector<InstalledModel>{};
                                  });
  // Names the toast to show when the job succeeds; it appears below as "Import finished."
  f.screen->notice_key = "models.imported";
  f.frame();
  EXPECT_FALSE(f.enabled("models.remove.deu"));
  EXPECT_FALSE(f.enabled("models.custom_remove.mine"));
  EXPECT_EQ(f.gui.find("packs.import_zip"), nullptr);  // the card shows the job instead
  EXPECT_NE(f.gui.find("job.cancel"), nullptr);
  // The result is ignored on purpose: the button is disabled, and the file's presence at the end
  // shows that nothing was removed.
  f.click("models.remove.deu");
  f.app->dropped_files = {f.dir / "x.traineddata"};
  f.frame();
  EXPECT_THAT(f.toasts(), ElementsAre("Please wait until the current task finishes."));
  release.set_value();
  f.settle();
  // The job's own notice follows the refusal, so the drop neither replaced the waiting job nor
  // lost its message.
  EXPECT_THAT(f.toasts(), ElementsAre("Please wait until the current task finishes.", "Import finished."));
  EXPECT_TRUE(fs::exists(f.root() / "best/deu.traineddata"));
  EXPECT_TRUE(f.enabled("models.remove.deu"));
  EXPECT_NE(f.gui.find("packs.import_zip"), nullptr);
}

TEST(ModelsScreen, DroppedModelFilesImportInOneJobAndAPackIsNotTakenByDropping) {
  ModelsFixture f;
  std::vector<fs::path> drop;
  // One extension is in capitals and one file is no model. The first is imported with its
  // extension in lower case, the second is passed over without an error toast.
  for (const char* name : {"deu.traineddata", "Alpha.TRAINEDDATA", "beta.traineddata", "notes.pdf"}) {
    drop.push_back(f.dir / "in" / name);
    test::put_file(drop.back(), test::fake_model(name));
  }
  f.app->dropped_files = drop;
  f.frame();
  ASSERT_TRUE(f.screen->model_job);
  f.settle();
  EXPECT_THAT(f.toasts(), ElementsAre("Import finished."));
  EXPECT_EQ(test::files_below(f.root()),
            (std::vector<std::string>{"custom/Alpha.traineddata", "custom/beta.traineddata", "custom/deu.traineddata"}));
  EXPECT_NE(f.gui.find("models.custom_remove.Alpha"), nullptr);
  EXPECT_NE(f.gui.find("models.size.deu"), nullptr);  // a custom copy counts as installed

  test::make_zip(f.dir / "pack.zip", {{"eng.traineddata", test::fake_model()}});
  // Neither an archive nor a folder starts a job here; packs come in through their own buttons.
  f.screen->accept_files({f.dir / "pack.zip", f.dir / "in"}, f.app->context);
  EXPECT_FALSE(f.screen->model_job);
}

// The import buttons' dialogs through a stand-in zenity: what is chosen is imported, a
// cancelled dialog starts nothing.
struct ModelsDialogFixture : test::ModelsFixture {
  void choose(std::string_view button, const std::string& answer, int status = 0) {
    test::StandInProgram zenity("zenity", true, true);
    ASSERT_TRUE(click(button));
    args = zenity.args();
    zenity.answer(answer, status);
    settle();
  }
  std::vector<std::string> args;
};

TEST(ModelsScreen, PackZipImportTakesOnlyMembersInsideTheModelFolder) {
  ModelsDialogFixture f;
  const fs::path zip = f.dir / "in" / "pack.zip";
  fs::create_directories(zip.parent_path());
  // The leading "langs" folder is dropped, so Klingon lands in pack/script. The other three names
  // climb out of the folder or are absolute, and are skipped while the rest is still imported.
  test::make_zip(zip, {{"deu.traineddata", test::fake_model("german")},
                       {"langs/script/Klingon.traineddata", test::fake_model("klingon")},
                       {"../escape.traineddata", test::fake_model("up")},
                       {"a/../../../escape2.traineddata", test::fake_model("up")},
                       {"/tmp/abs.traineddata", test::fake_model("abs")}});
  f.choose("packs.import_zip", zip.string() + "\n");
  EXPECT_THAT(f.args, ::testing::Contains("--file-filter=Pack archive (.zip) | *.[zZ][iI][pP]"));
  EXPECT_THAT(f.toasts(), ElementsAre("Import finished."));
  // The whole temporary folder is listed, not just the model folder. From the pack folder,
  // "a/../../../escape2.traineddata" would end up in data/, which this list would show.
  EXPECT_EQ(test::files_below(f.dir.path()), (std::vector<std::string>{"data/tessdata/pack/deu.traineddata",
                                                                 "data/tessdata/pack/script/Klingon.traineddata",
                                                                 "in/pack.zip"}));
  EXPECT_FALSE(fs::exists(f.dir.path().parent_path() / "escape.traineddata"));
  // A pack model counts as installed for both variants and never as a custom row.
  f.screen->search = "deu";
  f.frame();
  EXPECT_NE(f.gui.find("models.size.deu"), nullptr);
  f.screen->variant = "fast";
  f.frame();
  EXPECT_NE(f.gui.find("models.size.deu"), nullptr);
  EXPECT_EQ(f.gui.find("models.custom_remove.deu"), nullptr);
  EXPECT_NE(f.gui.find("models.custom_remove.script/Klingon"), nullptr);
}

TEST(ModelsScreen, DialogChoicesAndFailures) {
  ModelsDialogFixture f;
  const fs::path a = f.dir / "in" / "one.traineddata", b = f.dir / "in" / "two.traineddata";
  test::put_file(a, test::fake_model("1"));
  test::put_file(b, test::fake_model("2"));
  f.choose("models.import_custom", "", 1);  // cancelled
  EXPECT_THAT(f.args, ::testing::Contains("--multiple"));
  EXPECT_TRUE(f.toasts().empty());
  EXPECT_FALSE(f.screen->model_job);

  // The chosen paths are joined by "//", and the second is absolute, so three slashes meet.
  // Splitting must leave the second path its leading one.
  f.choose("models.import_custom", a.string() + "//" + b.string() + "\n");
  EXPECT_THAT(f.toasts(), ElementsAre("Import finished."));
  EXPECT_EQ(test::files_below(f.root() / "custom"), (std::vector<std::string>{"one.traineddata", "two.traineddata"}));

  const fs::path empty = f.dir / "empty-pack";
  fs::create_directories(empty);
  f.choose("packs.import_folder", empty.string() + "\n");
  EXPECT_THAT(f.args, ::testing::Contains("--directory"));
  // Toasts add up over the test: the first is still the earlier import's, and the failure is the
  // second.
  ASSERT_EQ(f.toasts().size(), 2u);
  EXPECT_EQ(f.toasts()[1], "Something went wrong: configuration error: " + empty.string() + " contains no traineddata files");
  EXPECT_EQ(f.app->notices.toasts[1].kind, ToastKind::error);
}

}  // namespace
}  // namespace velmar
