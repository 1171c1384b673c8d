// Collectives and sends over arrays longer than an MPI count can say.
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "mpi/mpi_run.h"
#include "util/output.h"

namespace torvane::mpi {
namespace {

// 2^28 elements fit in an int. Both ends of a transfer must cut by this same size, since pieces
// pair up one to one: 600,000,000 elements go as 268,435,456 twice, then 63,129,088.
constexpr size_t kPiece = size_t{1} << 28;

int PieceLength(size_t remaining) { return static_cast<int>(std::min(remaining, kPiece)); }

}  // namespace

// Every rank has to call this, the failed one included, or the others wait in the reduction. A
// nonzero status is first made 1, so a negative one still beats 0 in the maximum.
bool AllSucceeded(int status) {
  int worst = status != 0 ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return worst == 0;
}

bool FirstFailureSpeaks(const Ranks& ranks, int status, const std::string& said) {
  // A rank without a failure offers ranks.size, above every rank number, so the minimum is the
  // lowest failed rank: with 4 ranks and failures on 1 and 3, the values 4, 1, 4, 3 give 1.
  int first = status != 0 ? ranks.rank : ranks.size;
  MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (first == ranks.size) return true;
  // Rank 0 prints it, so it comes in order with rank 0's own lines.
  std::string text = ranks.rank == first ? said : std::string();
  int64_t length = static_cast<int64_t>(text.size());
  MPI_Bcast(&length, 1, MPI_INT64_T, first, MPI_COMM_WORLD);
  text.resize(static_cast<size_t>(length));
  MPI_Bcast(text.data(), static_cast<int>(length), MPI_CHAR, first, MPI_COMM_WORLD);
  if (ranks.chief()) Emit(text);
  return false;
}

// Needs a ReceiveInts of the same count on the other rank. MPI keeps messages between two ranks in
// order, so one tag is enough for the pieces.
void SendInts(const int32_t* data, size_t count, int to) {
  for (size_t done = 0; done < count; done += kPiece) {
    MPI_Send(data + done, PieceLength(count - done), MPI_INT32_T, to, 0, MPI_COMM_WORLD);
  }
}

void ReceiveInts(int32_t* data, size_t count, int from) {
  for (size_t done = 0; done < count; done += kPiece) {
    MPI_Recv(data + done, PieceLength(count - done), MPI_INT32_T, from, 0, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
  }
}

void SendBytes(const char* data, size_t count, int to) {
  for (size_t done = 0; done < count; done += kPiece) {
    MPI_Send(data + done, PieceLength(count - done), MPI_CHAR, to, 0, MPI_COMM_WORLD);
  }
}

void ReceiveBytes(char* data, size_t count, int from) {
  for (size_t done = 0; done < count; done += kPiece) {
    MPI_Recv(data + done, PieceLength(count - done), MPI_CHAR, from, 0, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
  }
}

void BroadcastInts(int32_t* data, size_t count) {
  for (size_t done = 0; done < count; done += kPiece) {
    MPI_Bcast(data + done, PieceLength(count - done), MPI_INT32_T, 0, MPI_COMM_WORLD);
  }
}

void BroadcastBytes(char* data, size_t count) {
  for (size_t done = 0; done < count; done += kPiece) {
    MPI_Bcast(data + done, PieceLength(count - done), MPI_CHAR, 0, MPI_COMM_WORLD);
  }
}

void BroadcastDoubles(double* data, size_t count) {
  for (size_t done = 0; done < count; done += kPiece) {
    MPI_Bcast(data + done, PieceLength(count - done), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  }
}

// Every rank ends up with the sums over all ranks, each of which must fit in an int32_t.
void SumInPlace(int32_t* data, size_t count) {
  for (size_t done = 0; done < count; done += kPiece) {
    MPI_Allreduce(MPI_IN_PLACE, data + done, PieceLength(count - done), MPI_INT32_T, MPI_SUM,
                  MPI_COMM_WORLD);
  }
}

}  // namespace torvane::mpi
