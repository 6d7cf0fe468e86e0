// imaging/ holds the pixel record, the loader and one decoder per format.
// Decodes an image file into an ImageDescriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/gdip_exception.h"
#include "imaging/image_descriptor.h"

namespace tarvex {

// Returns the whole image at `path` (bytes passed to the system unchanged) as
// 24-bit rows from the top down, stride PaddedStride(width), zero padding.
// PNG, JPEG, BMP, GIF (first frame), TIFF (first page), WebP, ICO and CUR
// (the largest image) are read, chosen by the file's first bytes; the file is
// read in pieces as it is decoded, never copied whole. Throws GDIPException
// with the failure's code, or std::bad_alloc. Nothing of a call survives but
// the result.
ImageDescriptor LoadImageDescriptor(std::string path);

struct LoadMemory;  // load_memory.h

// The same, with the memory the caller keeps from load to load: the same
// image, the memory kept for the next load.
ImageDescriptor LoadImageDescriptor(std::string path, LoadMemory& memory);

// As LoadImageDescriptor, on bytes already in memory, for images whose pixel
// block is at most `maxBlockBytes`; larger ones fail with code 11.
ImageDescriptor DecodeImage(const unsigned char* bytes, std::size_t size,
                            std::int64_t maxBlockBytes = kMaxPixelBlockBytes);

}  // namespace tarvex
