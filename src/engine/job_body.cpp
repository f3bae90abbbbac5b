// The job's body transfer: its framing and resume, the plain and chunked reading loops, decoding
// of coded bodies, progress, and handing each block to the picture file or to link extraction.
// Apart because this is the loop every byte passes through.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/job_phases.h"
#include "engine/job_texts.h"
#include "engine/reply_framing.h"
#include "engine/storage.h"
#include "engine/stored_name.h"
#include "model/project.h"
#include "platform/frontend.h"
#include "texts/ui_format.h"

namespace kvx::job_phases {

bool Job::PrepareBody() {
    ContentCoding coding = ContentCodingOf(info_.contentEncoding);
    coded_ = coding == ContentCoding::Gzip || coding == ContentCoding::Deflate;
    if (coded_) decoder_ = std::make_unique<BodyDecoder>(coding);

    uint32_t resumeSize;
    std::string resumeFile;
    {
        GlobalLockGuard lock(GlobalLock());
        resumeSize = s_.resumeSize;
        resumeFile = s_.resumeFile;
    }
    const BodyFraming framing = FrameBody(ReplyStatusCode(statusLine_), info_, rangeAsked_);
    if (framing.broken) {
        ReportBrokenReply(framing.problem);
        return false;
    }
    // A range of a coded body cannot continue a file of decoded bytes.
    if (framing.resumes && coded_) {
        ReportBrokenReply("a range of a coded body");
        return false;
    }
    if (resumeSize > 0 && !framing.resumes) {
        if (continuing_ && !coded_ && !info_.chunked && info_.lengthGiven &&
            info_.contentLength == static_cast<int32_t>(resumeSize)) {
            // The whole picture is as long as the earlier file: that file is it.
            ReportAlreadyComplete();
            return false;
        }
        // A server that ignores ranges is no fault when an earlier run's file is continued.
        if (!continuing_) Log(kCouldNotResume, resumeFile);
        // The body starts over: the partial file would only lie beside it, and its name is
        // free again for the new one.
        RemoveUnfinishedFile(resumeFile);
        resumeSize = 0;
        resumeFile.clear();
        GlobalLockGuard lock(GlobalLock());
        s_.resumeSize = 0;
        s_.resumeFile.clear();
    }
    // This reply's own framing, never an earlier attempt's.
    expected_ = framing.expected;
    lengthKnown_ = framing.lengthKnown;

    if (kind_ == ItemKind::Picture) {
        bool excludeShort;
        int32_t minBytes;
        {
            GlobalLockGuard lock(GlobalLock());
            excludeShort = CurrentProject.ExcludeShortPictures;
            minBytes = CurrentProject.MinPictureBytes;
        }
        if (excludeShort && expected_ > 0 && expected_ < minBytes) {
            std::string text = FormatText(UiText(kTooShort), {expected_});
            ShowThreadStatus(slot_, text, {});
            LogError(slot_, text, {});
            Drop();
            return false;
        }
        if (lengthKnown_ && expected_ == 0) {
            StatusAndLogText(job_texts::kEmptyBody, path_);
            Fail(FailureClass::Refused);
            return false;
        }
        // The whole picture replaces the earlier run's file that was not its start.
        RemoveUnfinishedFile(replaceFile_);
        // Only this job changes its slot's resume fields, so the copies above are current.
        const std::string storedPath = StoredPicturePath(path_, info_.dispositionName);
        // A new file of a known, small length is made once the picture is whole, behind the
        // job; a file to continue, or a body whose end only its coding or chunks tell, is
        // written as it comes.
        if (resumeSize == 0 && lengthKnown_ && !coded_ && !info_.chunked && expected_ > 0 &&
            static_cast<uint32_t>(expected_) <= kStoredBehindMax) {
            behind_.host = host_;
            behind_.path = storedPath;
            behind_.extension = info_.pictureExtension;
            // Room for a block past the length, so that a longer body is seen as one.
            behind_.room = static_cast<size_t>(expected_) + kBodyBufferSize;
            behind_.bytes.reset(new (std::nothrow) char[behind_.room]);
            behind_.size = 0;
            storesBehind_ = behind_.bytes != nullptr;
        }
        if (!storesBehind_ && !OpenPictureFile(storedPath, resumeFile, resumeSize)) return false;
    }

    Status(kReading, path_);
    int32_t delay = ThrottleDelayMs;
    if (delay > 0) Pause(delay);

    received_ = resumeSize;
    pendingCount_ = 0;
    SuccessiveFailures = 0;
    endOfData_ = false;
    firstChunk_ = true;
    return true;
}

bool Job::OpenPictureFile(const std::string& storedPath, std::string& resumeFile,
                          uint32_t resumeSize) {
    std::string failure;
    const int fd = OpenTargetFile(host_, storedPath, info_.pictureExtension, resumeFile,
                                  resumeSize, &failure);
    {
        GlobalLockGuard lock(GlobalLock());
        s_.fileFd = fd;
        if (fd >= 0) s_.resumeFile = resumeFile;
    }
    if (fd >= 0) return true;
    const std::string detail = s_.url + " (" + failure + ")";
    StatusAndLog(kFileNotCreated, detail, detail);
    RequeueWithoutResume(FailureClass::Storage);
    return false;
}

// A status for every block of 1 KiB cost more than receiving it, and nobody reads it that fast:
// progress is shown for the first block, the block that ends the data or reaches the length, and
// otherwise at most every kProgressIntervalMs.
void Job::ShowProgress(bool always) {
    const uint32_t now = TickCount32();
    const bool reachedLength = expected_ > 0 && received_ >= static_cast<uint32_t>(expected_);
    if (progressShown_ && !always && !reachedLength && now - progressTick_ < kProgressIntervalMs) {
        progressPending_ = true;
        NoteActivity(slot_, now);
        return;
    }
    progressShown_ = true;
    progressPending_ = false;
    progressTick_ = now;
    const bool lengthKnown = expected_ > 0 && !info_.chunked;
    CurrentFrontEnd().SetThreadProgress(
        slot_, {TransferProgress::Phase::Receiving, received_,
                lengthKnown ? static_cast<uint32_t>(expected_) : 0u});
    if (!CurrentFrontEnd().ShowsThreadStatus()) {
        // Nobody reads the line; the report still counts as the slot's activity.
        UpdateStatistics();
        NoteActivity(slot_, now);
        return;
    }
    if (lengthKnown) {
        double percent = static_cast<double>(received_) * 100.0 / expected_;
        ShowThreadStatus(slot_, FormatText(UiText(kRetrievingOf), {received_, expected_, percent}),
                         path_);
    } else {
        ShowThreadStatus(slot_, FormatText(UiText(kRetrievingProgress), {received_}), path_);
    }
}

// The last count held back is shown before the transfer's end is reported.
void Job::ShowPendingProgress() {
    if (progressPending_) ShowProgress(true);
}

// Hands count body bytes, already in the body buffer after the pending ones, to WriteBody.
LoopEnd Job::Consume(int32_t count) {
    pendingCount_ += count;
    if (kind_ != ItemKind::Picture) {
        // fullUrl_ is the page's address that links resolve against, built once per job.
        WritePageBody(fullUrl_, body_, pendingCount_, pageScan_);
    } else if (storesBehind_) {
        // ReadBody put the bytes in place; the framing cut count to the body's length.
        behind_.size += static_cast<size_t>(pendingCount_);
        pendingCount_ = 0;
    } else if (!WriteBody(slot_, body_, pendingCount_)) {
        return LoopEnd::WriteFailed;
    }
    return LoopEnd::Continue;
}

// Decodes count coded bytes into the body buffer, handing each decoded piece on.
LoopEnd Job::Deliver(const char* data, int32_t count) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    size_t left = static_cast<size_t>(count);
    for (;;) {
        int32_t room = kBodyBufferSize - pendingCount_;
        if (room <= 0) {
            // An unfinished tag fills the buffer: as with a plain body, the data ends here.
            bufferFull_ = true;
            endOfData_ = true;
            return LoopEnd::Continue;
        }
        size_t before = left;
        size_t produced = 0;
        BodyDecoder::Result r =
            decoder_->Decode(in, left, body_ + pendingCount_, static_cast<size_t>(room), produced);
        if (r == BodyDecoder::Result::Error) return LoopEnd::DecodeFailed;
        decoded_ += produced;
        if (!DecodedSizeAllowed(received_, decoded_)) {
            tooLarge_ = true;
            return LoopEnd::DecodeFailed;
        }
        if (produced > 0) {
            LoopEnd written = Consume(static_cast<int32_t>(produced));
            if (written != LoopEnd::Continue) return written;
        }
        if (r == BodyDecoder::Result::End || r == BodyDecoder::Result::NeedInput) {
            return LoopEnd::Continue;
        }
        if (produced == 0 && left == before) return LoopEnd::Continue;
    }
}

// Reads into the body buffer (plain) or the coded buffer, at most maximum bytes; 0 bytes when
// the body buffer has no room left.
bool Job::ReadBody(int32_t maximum, int32_t& count) {
    count = 0;
    if (coded_) {
        if (maximum > CProtocolConnection::kBufferSize) maximum = CProtocolConnection::kBufferSize;
        return s_.connection->ReadBytes(raw_, count, maximum);
    }
    if (storesBehind_) {
        // A picture stored behind its job is received straight into its own buffer.
        const size_t room = behind_.room - behind_.size;
        if (static_cast<size_t>(maximum) > room) maximum = static_cast<int32_t>(room);
        if (maximum <= 0) {
            bufferFull_ = true;
            return true;
        }
        return s_.connection->ReadBlock(behind_.bytes.get() + behind_.size, count, maximum);
    }
    if (maximum > kBodyBufferSize - pendingCount_) maximum = kBodyBufferSize - pendingCount_;
    if (maximum <= 0) {
        bufferFull_ = true;
        return true;
    }
    return s_.connection->ReadBlock(body_ + pendingCount_, count, maximum);
}

LoopEnd Job::TakeRead(int32_t count) {
    // Written only when set: five workers storing into one cache line per block slow each other.
    if (SuccessiveFailures.load(std::memory_order_relaxed) != 0) SuccessiveFailures = 0;
    CountBytes(static_cast<uint32_t>(count));
    received_ += static_cast<uint32_t>(count);
    ShowProgress(count == 0);
    return coded_ ? Deliver(reinterpret_cast<const char*>(raw_), count) : Consume(count);
}

LoopEnd Job::PlainPass() {
    // A body at its length is whole, whether or not the server keeps the connection open.
    if (lengthKnown_ && received_ >= static_cast<uint32_t>(expected_)) return LoopEnd::Done;
    int32_t count = 0;
    // Into its own buffer a picture takes what has come in one piece.
    const int32_t piece = storesBehind_ ? static_cast<int32_t>(behind_.room) : kBodyBufferSize;
    if (!ReadBody(piece, count)) return LoopEnd::Broken;
    if (count == 0) endOfData_ = true;
    // Bytes past the announced length are not the body's: they are neither stored nor scanned.
    const bool pastLength = lengthKnown_ && count > 0 &&
                            static_cast<uint64_t>(received_) + static_cast<uint32_t>(count) >
                                static_cast<uint32_t>(expected_);
    if (pastLength) {
        count = received_ < static_cast<uint32_t>(expected_)
                    ? static_cast<int32_t>(static_cast<uint32_t>(expected_) - received_)
                    : 0;
        longerBody_ = true;
    }
    LoopEnd written = TakeRead(count);
    if (written != LoopEnd::Continue) return written;
    if (pastLength) return LoopEnd::Done;
    if (lengthKnown_ && received_ == static_cast<uint32_t>(expected_)) return LoopEnd::Done;
    return endOfData_ ? LoopEnd::Done : LoopEnd::Continue;
}

LoopEnd Job::ChunkPass() {
    if (!firstChunk_) {
        if (!s_.connection->ReadLine(chunkLine_, kChunkLineSize)) return LoopEnd::Broken;
        CountBytes(static_cast<uint32_t>(std::strlen(chunkLine_)));
    }
    firstChunk_ = false;
    if (!s_.connection->ReadLine(chunkLine_, kChunkLineSize)) return LoopEnd::Broken;
    const size_t lineLength = std::strlen(chunkLine_);
    CountBytes(static_cast<uint32_t>(lineLength));
    // A size line that filled its buffer was cut: what it said about the size is unknown (a
    // megabyte of leading zeros would read as the last chunk).
    if (lineLength >= static_cast<size_t>(kChunkLineSize - 1)) return LoopEnd::Broken;
    int32_t size = 0;
    if (!ParseChunkSize(chunkLine_, size)) return LoopEnd::Broken;
    expected_ = size;
    if (size == 0) {
        lastChunkSeen_ = true;
        return LoopEnd::Done;
    }
    int32_t done = 0;
    while (done < size) {
        int32_t count = 0;
        // No room (an unfinished tag fills the buffer) reads nothing, which inside a chunk is
        // a failed read.
        if (!ReadBody(size - done, count) || count == 0) return LoopEnd::Broken;
        done += count;
        LoopEnd written = TakeRead(count);
        if (written != LoopEnd::Continue) return written;
        if (bufferFull_) return LoopEnd::Broken;
    }
    return LoopEnd::Continue;
}

LoopEnd Job::BodyLoop() {
    for (;;) {
        // Read afresh each pass: the statistics refresh recomputes it.
        int32_t delay = ThrottleDelayMs;
        if (delay > 0) Pause(delay);
        LoopEnd how = info_.chunked ? ChunkPass() : PlainPass();
        if (how != LoopEnd::Continue) return how;
    }
}

}  // namespace kvx::job_phases
