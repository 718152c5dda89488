// BurnConnection: the base connection's operations of the burning engine.
#include "burn/BurnConnection.h"

#include <algorithm>
#include <cstdio>

#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "lang/Exception.h"

String* BurnConnection::makePreparer(String* text) { return text; }

void BurnConnection::readTOC() { throw new Exception("not supported"); }

bool BurnConnection::isMediumOK() { throw new Exception("not supported"); }

void BurnConnection::run_cdrecordBlank(const char*) { throw new Exception("not supported"); }

void BurnConnection::writeDVD() { throw new Exception("DVD writing not supported"); }

void BurnConnection::verifyDisc() { throw new Exception("verify not supported"); }

void BurnConnection::sendWriterStatus() {
  if (offline) return;
  Config& config = Config::instance();
  int32_t count = std::min<int32_t>(config.writers.load(), WriterStatus::kEntries);
  bool showUsers = config.getActiveBoolean("showUsers");
  time_t now = time(nullptr);
  for (int32_t i = 0; i < count; i++) {
    WriterStatus& status = WriterStatus::entry(i);
    int32_t state = status.state.load();
    TmpString text(String::tmp.append(i + 1)
                       ->append(" ")
                       ->append(config.writerTable[i].description)
                       ->append(" ")
                       ->append(WriterStatus::stateText(state)));
    if (state >= WriterStatus::kBlanking && state <= WriterStatus::kReading) {
      text->append(" ")->append(status.percent.load())->append("%");
    } else if (state == WriterStatus::kReserved) {
      if (showUsers) {
        WriterStatus::Holder holder = status.holder();
        text->append(" by ")->append(holder.user)->append("@")->append(holder.host);
      }
      int64_t deadline = status.deadline.load();
      int64_t left = deadline > now ? deadline - now : 0;
      char clock[32];
      std::snprintf(clock, sizeof clock, " %02d:%02d:%02d", static_cast<int>(left / 3600),
                    static_cast<int>(left / 60 % 60), static_cast<int>(left % 60));
      text->append(clock);
    }
    sendNumbered(199, text.release(), 10);
  }
}

int32_t BurnConnection::heldWriter() const {
  if (writerIndex == kNoDrive) throw new Exception("no writer reserved");
  return writerIndex;
}
