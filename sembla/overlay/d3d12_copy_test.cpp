// The draw's Direct3D 12 copy objects on the simulated process: made for one device, the upload
// buffer grown in 64 KiB steps, and every failing step leaving nothing behind.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <functional>

#include "sembla/overlay/d3d12_copy.hpp"
#include "sembla/overlay/d3d12_test_support.hpp"

using namespace sembla;
using namespace sembla::test;
using quarn::sim::D3dClass;

// Walks one set of objects through refusal, first creation, reuse, growth to the limit and
// release.
TEST(OverlayCopyObjects, UploadRequestsAreBoundedAndTheBufferOnlyGrows) {
    D3d12Process p;
    void* device = p.d3d.create_device();
    OverlayCopyObjects objects;
    // Fresh objects hold a null device, so the call fails before it reaches Direct3D.
    EXPECT_FALSE(ensure_upload_buffer(objects, 100)) << "no device yet";
    ASSERT_TRUE(ensure_copy_objects(objects, device));
    EXPECT_FALSE(ensure_upload_buffer(objects, 0));
    // One byte above k_max_upload_bytes, which is 83886080.
    EXPECT_FALSE(ensure_upload_buffer(objects, 83'886'081));
    EXPECT_EQ(objects.upload_buffer, nullptr);

    ASSERT_TRUE(ensure_upload_buffer(objects, 100'000));
    // 100000 bytes take two steps of 65536. The next request, 120000, still fits in them and must
    // keep the same buffer.
    EXPECT_EQ(objects.upload_size, 131'072u);
    void* const first = objects.upload_buffer;
    ASSERT_NE(objects.mapped, nullptr);
    EXPECT_EQ(objects.mapped, p.d3d.bytes(first).data());
    ASSERT_TRUE(ensure_upload_buffer(objects, 120'000));
    EXPECT_EQ(objects.upload_buffer, first) << "reused";
    ASSERT_TRUE(ensure_upload_buffer(objects, 100));
    EXPECT_EQ(objects.upload_size, 131'072u) << "never shrunk";

    // Clears the call record so that the check below sees just the replacement of the first
    // buffer.
    p.system.clear_calls();
    ASSERT_TRUE(ensure_upload_buffer(objects, 83'886'080));
    // The limit is itself a multiple of the step, so the size is not raised.
    EXPECT_EQ(objects.upload_size, 83'886'080u);
    const std::string old = p.d3d.name_of(first);
    // The order matters here: unmapped first, then released, with the count reaching 0 to show
    // that no other reference was left.
    EXPECT_EQ(p.calls_of({old}),
              (std::vector<std::string>{old + ".Unmap(0)", old + ".Release() = 0"}));

    release_copy_objects(objects);
    EXPECT_EQ(objects.device, nullptr);
    EXPECT_EQ(objects.upload_buffer, nullptr);
    EXPECT_EQ(objects.upload_size, 0u);
    // The one object left is the device, through the test's own reference.
    EXPECT_EQ(p.d3d.live_objects(), 1u);
    EXPECT_EQ(p.system.open_events(), 0u);
    p.d3d.release(device);
}

// Fails the creation steps one at a time, then the two steps of the upload buffer, and counts what
// is still alive after each.
TEST(OverlayCopyObjects, EachFailingStepReleasesWhatItMade) {
    using quarn::sim::k_e_fail;
    struct Row {
        const char* step;
        std::function<void(D3d12Process&)> arrange;
    };
    const Row rows[] = {
        {"allocator",
         [](D3d12Process& p) { p.d3d.fail("Device.CreateCommandAllocator", k_e_fail); }},
        {"list", [](D3d12Process& p) { p.d3d.fail("Device.CreateCommandList", k_e_fail); }},
        {"list, none given", [](D3d12Process& p) { p.d3d.fail("Device.CreateCommandList", 0); }},
        {"fence", [](D3d12Process& p) { p.d3d.fail("Device.CreateFence", k_e_fail); }},
        {"event",
         [](D3d12Process& p) { p.system.inject(quarn::sim::SystemFault::CreateEventFails); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        // A new simulated process for each row keeps one row's fault and counts out of the next.
        D3d12Process p;
        void* device = p.d3d.create_device();
        row.arrange(p);
        OverlayCopyObjects objects;
        EXPECT_FALSE(ensure_copy_objects(objects, device));
        EXPECT_EQ(objects.device, nullptr);
        EXPECT_EQ(p.d3d.live_objects(), 1u);
        // The device gains its extra reference after the last step that can fail, so a failed call
        // must leave the count at the test's own 1.
        EXPECT_EQ(p.d3d.refs(device), 1u);
        EXPECT_EQ(p.system.open_events(), 0u);
        p.d3d.release(device);
    }
    D3d12Process p;
    void* device = p.d3d.create_device();
    OverlayCopyObjects objects;
    ASSERT_TRUE(ensure_copy_objects(objects, device));
    for (const char* method : {"Device.CreateCommittedResource", "Resource.Map"}) {
        SCOPED_TRACE(method);
        p.d3d.fail(method, k_e_fail);
        EXPECT_FALSE(ensure_upload_buffer(objects, 4096));
        EXPECT_EQ(objects.upload_buffer, nullptr);
        // For the Resource.Map row the buffer already exists when mapping fails, so this shows
        // that its local reference let it go.
        EXPECT_EQ(p.d3d.live_objects(D3dClass::Resource), 0u);
    }
    release_copy_objects(objects);
    p.d3d.release(device);
}

// Follows reference counts and the fence wait while the objects stay with one device and then move
// to a second.
TEST(OverlayCopyObjects, MadeOnceForADeviceAndAnewForAnother) {
    D3d12Process p;
    void* first = p.d3d.create_device();
    void* second = p.d3d.create_device();
    OverlayCopyObjects objects;
    ASSERT_TRUE(ensure_copy_objects(objects, first));
    // The fifth reference is the test's own, from create_device.
    EXPECT_EQ(p.d3d.refs(first), 5u) << "ours, and one for each of its three children";
    EXPECT_EQ(objects.fence_value, 0u);
    ASSERT_TRUE(ensure_upload_buffer(objects, 1000));
    void* const list = objects.list;
    p.system.clear_calls();
    ASSERT_TRUE(ensure_copy_objects(objects, first));
    EXPECT_EQ(objects.list, list);
    // A repeated call for the same device must return before it resolves or calls any system
    // function.
    EXPECT_TRUE(p.system.calls().empty());

    // A copy the GPU never finishes is waited for, at most a second, before the objects go.
    objects.fence_value = 7;
    // The fence was created at 0 and nothing signals it, so the value 7 set by hand makes the
    // objects look busy and the release has to wait.
    ASSERT_TRUE(ensure_copy_objects(objects, second));
    EXPECT_EQ(p.calls_of({"WaitForSingleObject"}),
              (std::vector<std::string>{"WaitForSingleObject(event#1, 1000) = 0x102"}));
    EXPECT_EQ(objects.device, second);
    EXPECT_EQ(objects.fence_value, 0u);
    EXPECT_EQ(objects.upload_buffer, nullptr) << "buffers belong to the old device";
    // Down from 5 to the test's own reference, so the old buffer, list, allocator and fence are
    // gone as well.
    EXPECT_EQ(p.d3d.refs(first), 1u);
    // The old event was closed, and the one counted here belongs to the second device.
    EXPECT_EQ(p.system.open_events(), 1u);
    release_copy_objects(objects);
    EXPECT_EQ(p.system.open_events(), 0u);
    p.d3d.release(first);
    p.d3d.release(second);
    EXPECT_EQ(p.d3d.live_objects(), 0u);
}

#endif
