import haxe.macro.Context;
import haxe.macro.Expr;

/**
	Gives the movie its three root functions as methods.

	The document class is one the compiler derives from the standard library's flash.Boot, and it
	is sealed: a function assigned to the root at run time fails in a real player. So the methods
	are added to flash.Boot itself, which the document class extends, and forward to MenuMovie.
	Run as `--macro RootMethods.install()`.
**/
class RootMethods {
	public static function install() {
		haxe.macro.Compiler.addGlobalMetadata("flash.Boot", "@:build(RootMethods.build())", false, true, false);
	}

	public static function build():Array<Field> {
		var fields = Context.getBuildFields();
		var cls = Context.getLocalClass().get();
		// flash.Boot's module also declares the subclass the document class comes from: only
		// the base class gets the methods, or the subclass would redeclare them.
		if (cls.pack.join(".") != "flash" || cls.name != "Boot")
			return fields;
		var root = macro class {
			public function quarn_set(title:Dynamic, search:Dynamic, counter:Dynamic, rows:Dynamic, highlighted:Dynamic, description:Dynamic,
					searchLabel:Dynamic, noMatches:Dynamic):Void {
				MenuMovie.set(this, title, search, counter, rows, highlighted, description, searchLabel, noMatches);
			}

			public function quarn_hide():Void {
				MenuMovie.hide(this);
			}

			public function quarn_images(list:Dynamic):Void {
				MenuMovie.setImages(this, list);
			}
		};
		return fields.concat(root.fields);
	}
}
