/*
 * Builds the table of moments at which a case can strike, once, on first use, and hands out the
 * same table from then on. An entry has one trigger, a request's index, a stage or a status text;
 * the builders fill in that one and leave the others empty, so that nothing else sets the point
 * off. Cases refer to entries by position, so the order here also decides which points a sample of
 * every Nth keeps.
 */
#include "SweepPoint.h"

#include "UpdaterTexts.h"

namespace sweep {

namespace {

SweepPoint pointOf(std::string name, std::string phase, Arrangement arrangement) {
    SweepPoint point;
    point.name = std::move(name);
    point.phase = std::move(phase);
    point.arrangement = arrangement;
    return point;
}

SweepPoint requestPoint(std::string name, std::string phase, std::uint64_t request) {
    SweepPoint point = pointOf(std::move(name), std::move(phase), Arrangement::none);
    point.request = request;
    return point;
}

SweepPoint stagePoint(std::string name, std::string phase, Arrangement arrangement,
                      SweepStage stage) {
    SweepPoint point = pointOf(std::move(name), std::move(phase), arrangement);
    point.stage = stage;
    return point;
}

SweepPoint textPoint(std::string name, Arrangement arrangement, std::string text) {
    SweepPoint point = pointOf(std::move(name), "outcome", arrangement);
    point.text = std::move(text);
    return point;
}

std::vector<SweepPoint> allPoints() {
    std::vector<SweepPoint> points{requestPoint("prepare", "prepare", 0)};
    for (std::uint64_t block = 0; block < kBlockCount; ++block) {
        // Writes and read-backs alternate after the preparation at 0: block 5 is written by
        // request 11 and read back by 12, the last block, 111, by 223 and 224, just before the
        // verification starts at 225.
        points.push_back(requestPoint("write_" + std::to_string(block), "write", 1 + 2 * block));
        points.push_back(
            requestPoint("read_back_" + std::to_string(block), "write", 2 + 2 * block));
    }
    for (std::uint64_t block = 0; block < kBlockCount; ++block)
        points.push_back(
            requestPoint("verify_" + std::to_string(block), "verify", kFirstVerifyRequest + block));
    points.push_back(requestPoint("commit", "commit", kCommitRequest));
    points.push_back(requestPoint("replug", "replug", kReplugRequest));
    // With 112 blocks the commit is request 337 and the re-plug 338, so these are 339 to 347.
    for (std::uint64_t request = 0; request < kReturnedRequests; ++request)
        points.push_back(requestPoint("returned_" + std::to_string(request), "return",
                                      kReplugRequest + 1 + request));
    points.push_back(stagePoint("drop_off_wait", "replug", Arrangement::deviceStays,
                                SweepStage::replugRequested));
    points.push_back(
        stagePoint("return_wait", "return", Arrangement::slowReturn, SweepStage::awaitingReturn));
    points.push_back(
        stagePoint("before_confirmation", "confirm", Arrangement::none, SweepStage::confirming));
    points.push_back(textPoint("success_message", Arrangement::none, text::kSuccess));
    // This point and the next share one arranged failure and differ only in the text they wait
    // for, which the status must equal exactly.
    points.push_back(textPoint("failure_description", Arrangement::writeFailsAtBlock5,
                               text::kWriteFailedAtBlock5));
    points.push_back(
        textPoint("failure_message", Arrangement::writeFailsAtBlock5, text::kFlashFailed));
    points.push_back(
        textPoint("reset_failed_prompt", Arrangement::deviceStaysAway, text::kResetFailed));
    points.push_back(
        textPoint("update_failed_message", Arrangement::returnsOldVersion, text::kUpdateFailed));
    points.push_back(
        textPoint("not_suitable_prompt", Arrangement::otherLetter, text::kNotSuitable));
    return points;
}

} // namespace

const std::vector<SweepPoint>& sweepPoints() {
    static const std::vector<SweepPoint> points = allPoints();
    return points;
}

} // namespace sweep
