import flash.display.Loader;
import flash.display.Sprite;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.SecurityErrorEvent;
import flash.net.URLRequest;
import ImageList.ImagePlacement;

/**
	The pictures mods place on screen, each loaded from its url and stretched to its place in
	stage pixels. A picture whose url stays from one list to the next is moved, not loaded again;
	one that fails to load shows nothing and costs the others nothing.
**/
class ImageLayer extends Sprite {
	var shown:Array<Picture> = [];

	public function new() {
		super();
		mouseEnabled = false;
		mouseChildren = false;
	}

	public function show(list:Array<ImagePlacement>) {
		var reuse = ImageList.reuse([for (p in shown) p.url], list);
		var next = [];
		for (i in 0...list.length) {
			var picture = reuse[i] >= 0 ? shown[reuse[i]] : new Picture(list[i].url);
			picture.place(list[i]);
			next.push(picture);
		}
		for (picture in shown)
			if (next.indexOf(picture) < 0)
				picture.drop();
		while (numChildren > 0)
			removeChildAt(0);
		// Display order is list order: later pictures over earlier ones.
		for (picture in next)
			addChild(picture.loader);
		shown = next;
	}
}

private class Picture {
	public var url(default, null):String;
	public var loader(default, null) = new Loader();

	var width = 0.0;
	var height = 0.0;
	var loaded = false;

	public function new(url:String) {
		this.url = url;
		var info = loader.contentLoaderInfo;
		info.addEventListener(Event.COMPLETE, onLoaded);
		// Listened to so that a missing picture is no unhandled error, and otherwise ignored.
		info.addEventListener(IOErrorEvent.IO_ERROR, onFailed);
		info.addEventListener(SecurityErrorEvent.SECURITY_ERROR, onFailed);
		try {
			loader.load(new URLRequest(url));
		} catch (e:Dynamic) {}
	}

	public function place(at:ImagePlacement) {
		loader.x = at.x;
		loader.y = at.y;
		width = at.width;
		height = at.height;
		fit();
	}

	public function drop() {
		try {
			loader.unloadAndStop();
		} catch (e:Dynamic) {}
	}

	function onLoaded(_) {
		loaded = true;
		fit();
	}

	function onFailed(_) {}

	function fit() {
		if (!loaded)
			return;
		try {
			var content = loader.content;
			if (content != null) {
				content.width = width;
				content.height = height;
			}
		} catch (e:Dynamic) {}
	}
}
