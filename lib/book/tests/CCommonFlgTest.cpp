#include "lib/book/CCommonFlg.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A long operation polls the flag on its own thread while another thread sets it.
TEST(CCommonFlgTest, WorkerSeesCancelSetFromAnotherThread)
{
    CCommonFlg flag;
    EXPECT_EQ(flag.GetCancelFlg(), 0);
    std::thread worker([&flag] {
        while (flag.GetCancelFlg() == 0)
            std::this_thread::yield();
    });
    flag.SetCancelFlg(1);
    worker.join();  // returns only once the worker saw the flag
    EXPECT_EQ(flag.GetCancelFlg(), 1);
    flag.SetCancelFlg(0);
    EXPECT_EQ(flag.GetCancelFlg(), 0);
}

}  // namespace
